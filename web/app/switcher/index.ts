/**
 * The quick switcher.
 */
export { QuickSwitcher } from "./quick-switcher";
