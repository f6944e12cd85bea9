// Injected by the shell into the main view before any page script runs.
import { createInternals, type PostBody } from "./internals";

// This run's bridge key: the shell writes it in place of the marker when it
// installs the script.
const BRIDGE_KEY = "@TARNEL_BRIDGE_KEY@";

// The shell's bridge path on our own origin; taken before any page script
// can replace `fetch`.
const BRIDGE_URL = "tarnel://localhost/.tarnel-bridge";
const pageFetch = window.fetch.bind(window);
const post: PostBody = async (body) => {
  const response = await pageFetch(BRIDGE_URL, { method: "POST", body, cache: "no-store", credentials: "omit" });
  // Only a refused request (not our page, no key) is answered without a reply.
  if (response.status !== 200) throw `The desktop shell refused the request (${response.status}).`;
  return response.text();
};

if (!window.__TARNEL_INTERNALS__) {
  Object.defineProperty(window, "__TARNEL_INTERNALS__", {
    value: Object.freeze(createInternals(window.webkit?.messageHandlers?.tarnel, BRIDGE_KEY, post)),
    writable: false,
    configurable: false,
  });
}
