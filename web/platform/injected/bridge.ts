// Injected by the shell into the main view before any page script runs.
import { createInternals } from "./internals";

// This run's bridge key: the shell writes it in place of the marker when it
// installs the script.
const BRIDGE_KEY = "@TARNEL_BRIDGE_KEY@";

if (!window.__TARNEL_INTERNALS__) {
  Object.defineProperty(window, "__TARNEL_INTERNALS__", {
    value: Object.freeze(createInternals(window.webkit?.messageHandlers?.tarnel, BRIDGE_KEY)),
    writable: false,
    configurable: false,
  });
}
