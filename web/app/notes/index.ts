/**
 * The note commands: adding files and folders, creating, renaming, deleting
 * with undo, exporting and closing notes.
 */
export { createAdding } from "./adding";
export { createNoteCommands } from "./commands";
