export { createAdding } from "./adding";
export { createNoteCommands } from "./commands";
