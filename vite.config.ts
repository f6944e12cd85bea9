import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";
import { lazyEditorFeatures } from "./scripts/vite-lazy-features.mjs";

// The page is built into dist/, which the shell embeds whole. Built files
// refer to each other by hashed names under assets/; only index.html,
// favicon.png and the workers (workers/*.js) keep fixed names.
export default defineConfig({
  root: "web",
  publicDir: "public",
  base: "/",
  plugins: [solid(), lazyEditorFeatures()],
  resolve: {
    alias: [
      {
        // Automerge's browser build imports its WebAssembly as a module, which the bundle cannot
        // serve; its base64 build carries the module inline and starts it itself (in the sync worker).
        find: /^@automerge\/automerge$/,
        replacement: fileURLToPath(new URL("./node_modules/@automerge/automerge/dist/mjs/entrypoints/fullfat_base64.js", import.meta.url)),
      },
      {
        // The Markdown reader's browser build decodes character references through a DOM element, which
        // a worker lacks; the table build decodes them the same way everywhere.
        find: "decode-named-character-reference",
        replacement: fileURLToPath(new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url)),
      },
    ],
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        index: "web/index.html",
        metadata: "web/library/metadata-worker.ts",
        markdown: "web/editor/tokenizer-worker.ts",
        sync: "web/sync/sync-worker.ts",
      },
      output: {
        // Workers are started by a fixed path.
        entryFileNames: (chunk) =>
          ["metadata", "markdown", "sync"].includes(chunk.name) ? `workers/${chunk.name}.js` : "assets/[name]-[hash].js",
      },
    },
  },
});
