// Generates the token and font-face style sheets from their TypeScript
// tables. Node cannot load TypeScript itself here, so the module is run
// through Vite's module runner.
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const repoRoot = fileURLToPath(new URL("../../../", import.meta.url));
const { module } = await runnerImport(fileURLToPath(new URL("./stylesheets.ts", import.meta.url)), {
  configFile: false,
  root: repoRoot,
  logLevel: "warn",
});
module.writeGeneratedStyleSheets(repoRoot);
