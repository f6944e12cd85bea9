// Builds a page fixture under e2e/page/<name> with Vite into build/<name>,
// next to the application's built main sheet and the fonts it refers to.
import { copyFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { build } from "vite";
import { repoRoot } from "./env.mjs";

/** Builds the fixture (with Vite `plugins`, e.g. Solid's for JSX) and returns the folder to serve. */
export async function buildFixture(name, { plugins = [] } = {}) {
  const outDir = join(repoRoot, "build", name);
  await build({
    configFile: false,
    root: join(repoRoot, "e2e/page", name),
    plugins,
    logLevel: "error",
    build: { outDir, emptyOutDir: true, target: "es2022" },
  });
  return outDir;
}

/** Builds the fixture as `buildFixture` does, with the application's main sheet (as assets/main.css) and fonts beside it. */
export async function buildFixtureWithAppSheet(name, options) {
  const outDir = await buildFixture(name, options);
  const assets = join(repoRoot, "dist/assets");
  const files = readdirSync(assets);
  const sheet = files.find((file) => file.startsWith("app-entry-") && file.endsWith(".css"));
  if (!sheet) throw new Error("dist/ holds no built main sheet; run `npm run build` first");
  for (const file of files) if (/\.(woff2?|ttf)$/.test(file)) copyFileSync(join(assets, file), join(outDir, "assets", file));
  copyFileSync(join(assets, sheet), join(outDir, "assets/main.css"));
  return outDir;
}

/**
 * Builds a Solid fixture under e2e/page/<name> with the project's own style
 * pipeline (Panda through PostCSS) into build/<name>, and returns that folder.
 */
export async function buildSolidFixture(name) {
  const { default: solid } = await import("vite-plugin-solid");
  const outDir = join(repoRoot, "build", name);
  await build({
    configFile: false,
    root: join(repoRoot, "e2e/page", name),
    plugins: [solid()],
    css: { postcss: repoRoot },
    logLevel: "error",
    build: { outDir, emptyOutDir: true, target: "es2022", assetsInlineLimit: 0 },
  });
  return outDir;
}
