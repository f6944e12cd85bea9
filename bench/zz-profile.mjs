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
const [S, M, K] = JSON.parse(process.argv[2]);
const run = (s, m, k) => page.evaluate(([s, m, k]) => window.__tarnelEditorBench.openNote(s, m, k ?? undefined), [s, m, k ?? null]);
for (let i = 0; i < 3; i++) await run(S, M, K);
const cdp = await page.context().newCDPSession(page);
await cdp.send("Profiler.enable");
await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
await cdp.send("Profiler.start");
let total = 0;
for (let i = 0; i < 10; i++) total += (await run(S, M, K)).firstScreenMs;
const { profile } = await cdp.send("Profiler.stop");
console.log("mean first screen", (total / 10).toFixed(1));
// inclusive time per function name
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
const parent = new Map();
for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
const self = new Map();
const dt = profile.timeDeltas;
const counts = new Map();
profile.samples.forEach((id, i) => counts.set(id, (counts.get(id) ?? 0) + (dt[i] ?? 0)));
const incl = new Map();
for (const [id, t] of counts) {
  const seen = new Set();
  let cur = id;
  const leaf = byId.get(id).callFrame;
  const lk = `${leaf.functionName || "(anon)"} ${leaf.url.split("/").pop()}:${leaf.lineNumber}`;
  self.set(lk, (self.get(lk) ?? 0) + t);
  while (cur !== undefined) {
    const f = byId.get(cur).callFrame;
    const k = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber}`;
    if (!seen.has(k)) { seen.add(k); incl.set(k, (incl.get(k) ?? 0) + t); }
    cur = parent.get(cur);
  }
}
const top = (m, n) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, t]) => `${(t / 1000 / 10).toFixed(1)} ms  ${k}`).join("\n");
console.log("--- inclusive per open\n" + top(incl, 60));
console.log("--- self per open\n" + top(self, 25));
await browser.close(); await server.close();
