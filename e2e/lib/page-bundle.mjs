// Bundles a module of the web application as one script that leaves its
// exports on `window[name]`, for tests and benchmarks that load it into the
// running app's page through WebDriver.
import { build } from "rolldown";

export async function pageBundle(input, name) {
  const result = await build({
    input,
    write: false,
    platform: "browser",
    logLevel: "silent",
    output: { format: "iife", name },
  });
  return `${result.output[0].code}\nwindow.${name} = ${name};\nreturn true;`;
}
