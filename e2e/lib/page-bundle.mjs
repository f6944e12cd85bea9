// Bundles a module of the web application as one script that leaves its
// exports on `window[name]`, for tests and benchmarks that load it into the
// running app's page through WebDriver.
import { fileURLToPath } from "node:url";
import { build } from "rolldown";

// Automerge's browser build imports its WebAssembly as a module, which a
// script cannot; its base64 build carries the module inline and starts it
// itself (the page's policy allows 'wasm-unsafe-eval').
const AUTOMERGE_INLINE = fileURLToPath(
  new URL("../../node_modules/@automerge/automerge/dist/mjs/entrypoints/fullfat_base64.js", import.meta.url),
);

export async function pageBundle(input, name) {
  const result = await build({
    input,
    write: false,
    platform: "browser",
    logLevel: "silent",
    resolve: { alias: { "@automerge/automerge": AUTOMERGE_INLINE } },
    output: { format: "iife", name },
  });
  return `${result.output[0].code}\nwindow.${name} = ${name};\nreturn true;`;
}
