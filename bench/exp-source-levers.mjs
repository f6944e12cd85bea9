// scratch: levers on the source text area, per key, beside each other.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, openFiles, passOnboarding, VISUAL_EDITOR } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { longNote } from "../e2e/lib/long-note.mjs";
const pressKeys = join(repoRoot, "build/cmake/tarnel_press_keys");
const AREA = ".tarnel-source-editor";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (v, p) => { const s = [...v].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]; };
const LETTERS = Number(process.env.LETTERS ?? 12);
const WATCH = `
  const area = document.querySelector(arguments[0]);
  const keys = (window.__sourceKeys = []);
  area.addEventListener("keydown", (event) => keys.push({ down: event.timeStamp, shown: NaN }));
  area.addEventListener("input", () => { const key = keys.at(-1); if (key) requestAnimationFrame((frame) => (key.shown = frame - key.down)); });`;
const variants = (process.env.VARIANTS ?? "base,spell,wrapoff,contain,auto,w16,w64,w256").split(",");
const APPLY = {
  base: "",
  spell: "area.spellcheck=false; area.setAttribute('autocorrect','off'); area.setAttribute('autocapitalize','off'); area.setAttribute('autocomplete','off');",
  wrapoff: "area.setAttribute('wrap','off');",
  contain: "area.style.contain='strict';",
  auto: "area.style.height = area.scrollHeight + 'px'; area.style.overflow='hidden';",
  w16: "area.value = area.value.slice(0, 16384);",
  w64: "area.value = area.value.slice(0, 65536);",
  w256: "area.value = area.value.slice(0, 262144);",
};
const sandbox = isolatedEnv();
const folder = join(sandbox.home, "Notes");
mkdirSync(folder, { recursive: true });
const size = Number(process.env.SIZE ?? 1024 * 1024);
writeFileSync(join(folder, "Long.md"), longNote(size).replace("# Long note", "# A long note"));
const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
try {
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  await passOnboarding(app);
  await openFiles(app, join(folder, "Long.md"));
  await app.waitFor("return document.querySelector(arguments[0])?.querySelector('h1')?.textContent === 'A long note'", { timeout: 60_000 }, VISUAL_EDITOR);
  await sleep(2000);
  await app.click(".mode-toggle");
  await app.waitFor("const area = document.querySelector(arguments[0]); return !!area && !area.readOnly && area.getAttribute('aria-busy') === null", { timeout: 60_000 }, AREA);
  const original = await app.execute("return document.querySelector(arguments[0]).value", AREA);
  for (const variant of variants) {
    await app.execute(`const area = document.querySelector(arguments[0]); area.value = arguments[1]; area.removeAttribute('wrap'); area.style.cssText=''; area.spellcheck=false; ${APPLY[variant]}
      const at = area.value.indexOf("\\n", Math.floor(area.value.length / 2)) + 1; area.focus(); area.setSelectionRange(at, at); area.blur(); area.focus();`, AREA, original);
    await app.execute(WATCH, AREA);
    await sleep(1500);
    for (let i = 0; i < LETTERS; i++) { execFileSync(pressKeys, ["x"], { env: app.appEnv }); await sleep(Number(process.env.GAP ?? 150)); }
    await sleep(1500);
    const shown = (await app.execute("return window.__sourceKeys.splice(0).map((k) => k.shown);")).slice(2).filter(Number.isFinite);
    console.log(`${variant.padEnd(8)} median ${pct(shown, 50)?.toFixed(0)} p95 ${pct(shown, 95)?.toFixed(0)} n=${shown.length}`);
  }
} finally { await app.stop(); sandbox.cleanup(); }
