// The editor kit imports KaTeX and CodeMirror's basic set-up statically, so
// every note would pay for them. This plugin gives the kit stand-ins that
// load the real modules on first need (web/editor/lazykatex.ts,
// web/editor/lazysetup.ts); the stand-ins themselves import the real ones.
import { fileURLToPath } from "node:url";

const katexStandIn = fileURLToPath(new URL("../web/editor/lazykatex.ts", import.meta.url));
const setupStandIn = fileURLToPath(new URL("../web/editor/lazysetup.ts", import.meta.url));

/** Vite plugin: `katex` and the kit's `codemirror` resolve to stand-ins that load them lazily. */
export function lazyEditorFeatures() {
  return {
    name: "tarnel-lazy-editor-features",
    enforce: "pre",
    resolveId(source, importer) {
      if (!importer) return null;
      if (source === "katex" && importer !== katexStandIn) return katexStandIn;
      if (source === "codemirror" && importer.includes("/@milkdown/crepe/")) return setupStandIn;
      return null;
    },
  };
}
