/**
 * Where the settings screen's Account tab mounts the account panel
 * (account-panel.tsx).
 */
export { AccountPanel as AccountPanelSlot, type AccountPanelProps } from "./account-panel";
