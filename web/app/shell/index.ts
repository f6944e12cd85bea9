export { App } from "./app-shell";
export { loadTestHooks } from "./sync-wiring";
