// Injected by the shell into the main view before any page script runs.
import { createInternals } from "./internals";

if (!window.__TARNEL_INTERNALS__) {
  Object.defineProperty(window, "__TARNEL_INTERNALS__", {
    value: Object.freeze(createInternals(window.webkit?.messageHandlers?.tarnel)),
    writable: false,
    configurable: false,
  });
}
