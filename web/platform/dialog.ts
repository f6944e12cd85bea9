/**
 * The dialog facility: the system's file dialogs. A chosen path joins the
 * file-system scope for this run.
 */
import { call } from "./call";
import type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "./contract";

export type { DialogFilter, OpenDialogOptions, SaveDialogOptions };

/** The chosen path (a list with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | string[] | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return call("plugin:dialog|open", { options });
}

/** The chosen path, or null when cancelled; an existing file is replaced only after the user confirms. */
export const save = (options: SaveDialogOptions = {}): Promise<string | null> =>
  call("plugin:dialog|save", { options });
