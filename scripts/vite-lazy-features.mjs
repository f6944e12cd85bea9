// The editor kit imports KaTeX, CodeMirror and its code block component
// statically, so every note would pay for them. This plugin gives the kit
// stand-ins that load them on first need (web/editor/lazykatex.ts,
// web/editor/lazycode.ts); the stand-ins and the chunk they load
// (web/editor/codeblocks.ts) import the real ones.
import { fileURLToPath } from "node:url";

const katexStandIn = fileURLToPath(new URL("../web/editor/lazykatex.ts", import.meta.url));
const codeStandIn = fileURLToPath(new URL("../web/editor/lazycode.ts", import.meta.url));
const codeChunk = fileURLToPath(new URL("../web/editor/codeblocks.ts", import.meta.url));

const CODE_BLOCK_COMPONENT = new Set(["@milkdown/kit/component/code-block", "@milkdown/components/code-block"]);
const CODEMIRROR = new Set(["codemirror", "@codemirror/commands", "@codemirror/view"]);

/** Vite plugin: KaTeX, the kit's code block component and its CodeMirror feature's imports resolve to stand-ins. */
export function lazyEditorFeatures() {
  return {
    name: "tarnel-lazy-editor-features",
    enforce: "pre",
    resolveId(source, importer) {
      if (!importer || importer === katexStandIn || importer === codeStandIn || importer === codeChunk) return null;
      // The kit's own entry for the component, which the chunk imports, passes on to the real one.
      if (importer.includes("/@milkdown/kit/lib/component/code-block")) return null;
      if (source === "katex") return katexStandIn;
      if (CODE_BLOCK_COMPONENT.has(source)) return codeStandIn;
      if (CODEMIRROR.has(source) && importer.includes("/@milkdown/crepe/lib/esm/feature/code-mirror/")) return codeStandIn;
      return null;
    },
  };
}
