export { QuickSwitcher } from "./quick-switcher";
