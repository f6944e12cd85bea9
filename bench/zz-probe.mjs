import { join } from "node:path";
import { launchChromium, pageWithFakeShell } from "../e2e/lib/chromium.mjs";
import { repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";
import { serveDist } from "../e2e/lib/static-server.mjs";
const code = await pageBundle(join(repoRoot, "bench/editor-open-page.ts"), "__tarnelEditorBench");
const server = await serveDist(join(repoRoot, "dist"));
const browser = await launchChromium();
const page = await pageWithFakeShell(browser);
await page.setViewportSize({ width: 1180, height: 760 });
await page.goto(`${server.url}/index.html`);
await page.addScriptTag({ content: code.replace(/\nreturn true;$/, "") });
const run = (s, m, k) => page.evaluate(([s, m, k]) => window.__tarnelEditorBench.openNote(s, m, k ?? undefined), [s, m, k ?? null]);
await run(10, "progressive");
for (const [s, m, k] of [[0, "kept editor", "e"], [0, "controller", "e"], [150, "kept editor", "k150"], [150, "controller", "k150"]]) {
  const xs = [];
  for (let i = 0; i < 9; i++) xs.push((await run(s, m, k)).firstScreenMs);
  xs.sort((a, b) => a - b);
  console.log(s, m, k, xs.map((x) => x.toFixed(0)).join(" "));
}
await browser.close(); await server.close();
