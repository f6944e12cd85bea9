// Builds the scripts the shell injects into the main view (bridge, event bus,
// drag regions) as self-contained IIFE files under build/injected/, plus the
// fake shell that page tests inject into Chromium in the shell's place.
import { build } from "vite";
import { resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");
const entries = {
  bridge: "web/platform/injected/bridge.ts",
  dragregion: "web/platform/injected/dragregion.ts",
  "fake-shell": "web/platform/fake-install.ts",
};

for (const [name, entry] of Object.entries(entries)) {
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    build: {
      outDir: resolve(root, "build/injected"),
      emptyOutDir: false,
      target: "es2022",
      minify: true,
      lib: { entry: resolve(root, entry), formats: ["iife"], name: `tarnel_${name.replace(/-/g, "_")}`, fileName: () => `${name}.js` },
    },
  });
}
