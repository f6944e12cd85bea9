import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";
import { lazyEditorFeatures } from "./scripts/vite-lazy-features.mjs";

const webRoot = fileURLToPath(new URL("./web/", import.meta.url));
/** The page's modules that are imported for what they do, not for what they export. */
const IMPORTED_FOR_EFFECT = /\/(eventedits|fake-install)\.ts$|\.css$/;

/**
 * Marks the page's own modules free of side effects, so an export nobody
 * uses leaves its module out of the chunk: a barrel (an `index.ts`) imported
 * for one thing otherwise brings every module it names into the importer's
 * chunk, the screens loaded later with them.
 */
function pageModulesWithoutSideEffects() {
  return {
    name: "tarnel-page-modules-pure",
    transform(_code: string, id: string) {
      if (!id.startsWith(webRoot) || !/\.tsx?$/.test(id) || IMPORTED_FOR_EFFECT.test(id)) return null;
      return { moduleSideEffects: false };
    },
  };
}

/**
 * Links the application bundle's style sheet from the start page, so the engine fetches it beside the boot
 * script. Imported by the boot script, the bundle asked for its sheet only once the boot script had run, and
 * waited for it before asking for its code; a sheet the page already links (the same address) the import
 * leaves alone. The boot page keeps its own sheet: its failure screen shows without this one.
 */
function appStyleLinkedByStartPage() {
  return {
    name: "tarnel-app-style-linked",
    transformIndexHtml: {
      order: "post" as const,
      handler(_html: string, context: { bundle?: Record<string, { fileName: string }> }) {
        const sheets = Object.values(context.bundle ?? {}).filter((file) => /^assets\/app-entry-[^/]+\.css$/.test(file.fileName));
        return sheets.map((sheet) => ({
          tag: "link",
          attrs: { rel: "stylesheet", crossorigin: true, href: `/${sheet.fileName}` },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

/** The start page's tag for the first-frame theme script, which the build replaces by the script itself. */
const FIRST_FRAME_THEME_TAG = '<script src="/first-frame-theme.js"></script>';

/**
 * Puts the first-frame theme script (web/ui/first-frame-theme.js) into the start page. As a file of its own
 * it was a request the page's parser stopped for, before it reached the boot script and the style sheets; in
 * the page it runs as the parser meets it. The shell's policy allows it by its hash, as every inline script
 * of a page in the asset table.
 */
function firstFrameThemeInPage() {
  return {
    name: "tarnel-first-frame-theme-in-page",
    transformIndexHtml: {
      order: "pre" as const,
      handler(html: string) {
        if (!html.includes(FIRST_FRAME_THEME_TAG)) throw new Error(`the start page lost its ${FIRST_FRAME_THEME_TAG}`);
        const script = readFileSync(fileURLToPath(new URL("./web/ui/first-frame-theme.js", import.meta.url)), "utf8");
        return html.replace(FIRST_FRAME_THEME_TAG, () => `<script>\n${script}</script>`);
      },
    },
  };
}

// The page is built into dist/, which the shell embeds whole. Built files
// refer to each other by hashed names under assets/; only index.html,
// favicon.png and the workers (workers/*.js) keep fixed names.
export default defineConfig({
  root: "web",
  publicDir: "public",
  base: "/",
  plugins: [solid(), lazyEditorFeatures(), pageModulesWithoutSideEffects(), appStyleLinkedByStartPage(), firstFrameThemeInPage()],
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
    // The engine fetches a module preloaded by a link again when it is imported (the page's scheme is not
    // cached), so preloading only doubled each chunk's fetch and held up the first chunk's own.
    modulePreload: false,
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
