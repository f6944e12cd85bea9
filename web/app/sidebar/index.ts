/**
 * The library drawer: the sources, their note trees and their menus.
 */
export { KebabMenu } from "./menus";
export type { KebabMenuItem } from "./menus";
export { Sidebar } from "./sidebar";
export type { SidebarWorkspace } from "./sidebar";
