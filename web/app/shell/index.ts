export { App } from "./app";
export { loadTestHooks } from "./sync-wiring";
