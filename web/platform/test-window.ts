// Unit tests run in plain Node: the page's `window` is the global object.
if (typeof window === "undefined") {
  Object.defineProperty(globalThis, "window", { value: globalThis, configurable: true });
}
export {};
