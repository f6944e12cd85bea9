/**
 * The pure parts of the callout menu and view: the icon of each type, the
 * menu's rows and the default title of a
 * type chosen from the menu.
 */

import { calloutTypes } from "./callouts";

const ICONS: ReadonlyArray<readonly [string, readonly string[]]> = [
  ["💡", ["tip", "hint"]],
  ["⚠", ["important", "warning", "caution", "attention"]],
  ["✓", ["success", "check", "done"]],
  ["?", ["question", "help", "faq"]],
  ["!", ["failure", "fail", "missing", "danger", "error"]],
  ["🐞", ["bug"]],
  ["❝", ["quote", "cite"]],
  ["≡", ["example"]],
  ["☑", ["todo"]],
];
const ICON_BY_TYPE: ReadonlyMap<string, string> = new Map(
  ICONS.flatMap(([icon, types]) => types.map((type) => [type, icon] as const)),
);

/** The icon of a callout type, letters compared without regard to case; "ℹ" for every other type. */
export function calloutIcon(type: string): string {
  return ICON_BY_TYPE.get(type.toLowerCase()) ?? "ℹ";
}

const MAX_TYPES = 10;

/** The callout types the menu lists for a query: those starting with it, in menu order, at most ten. */
export function calloutMenuRows(query: string): string[] {
  const prefix = query.toLowerCase();
  return calloutTypes.filter((type) => type.startsWith(prefix)).slice(0, MAX_TYPES);
}

/** The default title of a type chosen from the menu: its first letter in upper case ("Tldr", "Faq"). */
export function menuDefaultTitle(type: string): string {
  return type.charAt(0).toUpperCase() + type.slice(1);
}
