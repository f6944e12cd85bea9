/**
 * The composition root: the services container, the start-up steps, the
 * native events, the root view and the wiring that hands each screen its
 * part of the shell.
 */
export { App } from "./app";
export { loadTestHooks } from "./sync-wiring";
