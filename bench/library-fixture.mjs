// A generated library for the benches: notes of about 5 KB in up to 50
// folders, front matter (icon, aliases, tags) on every third.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, passOnboarding } from "../e2e/lib/app-process.mjs";
import { appBinary, repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";

/** The open note's editing element, in either editor. */
const EDITING = ".tarnel-source-editor, .tarnel-milkdown-root [contenteditable='true']";

export function generateLibrary(folder, notes) {
  const folders = Math.min(50, notes);
  const filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, with a [[Linked note]] and #topic/sub. ";
  for (let f = 0; f < folders; f++) mkdirSync(join(folder, `Area ${f}`), { recursive: true });
  for (let i = 0; i < notes; i++) {
    const front = i % 3 === 0 ? `---\nicon: 📘\naliases: [Alias ${i}, Other ${i}]\ntags: [project, p${i % 17}]\n---\n` : "";
    let body = `# Note ${i}\n\n`;
    while (front.length + body.length < 5000) body += `${filler}#tag${i % 50}\n`;
    writeFileSync(join(folder, `Area ${i % folders}`, `Note ${i}.md`), front + body);
  }
  return folders;
}

/** First start: the folder added, its first note open, the metadata kept; then a clean quit. */
export async function prepareLibraryStart(sandbox, folder) {
  const app = await launchApp({ binary: appBinary, env: sandbox.env, home: sandbox.home });
  try {
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await passOnboarding(app);
    await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-files", JSON.stringify([arguments[0]]))`, folder);
    await app.waitFor(`return document.querySelector(${JSON.stringify(EDITING)}) !== null`, { timeout: 300_000 });
    await app.execute(await pageBundle(join(repoRoot, "web/library/index.ts"), "__tarnelLibrary"));
    // The kept metadata is written after the index completes; the next start needs it.
    const kept = await app.waitFor(
      `const state = JSON.parse(localStorage.getItem("tarnel.library") ?? "null");
       const source = state?.sources?.[0];
       if (!state?.active || !source) return 0;
       window.__kept ??= window.__tarnelLibrary.desktopMetadataCache().load(source).then((notes) => (window.__keptNotes = notes?.length ?? 0));
       if (window.__keptNotes === 0) window.__kept = undefined;
       return window.__keptNotes ? { notes: window.__keptNotes, active: state.active.relativePath } : 0;`,
      { timeout: 300_000 },
    );
    app.signal("SIGTERM");
    const exit = await app.exited;
    if (exit.code !== 0) throw new Error(`the first start did not quit cleanly: ${JSON.stringify(exit)}\n${app.stderr()}`);
    return kept;
  } finally {
    await app.stop();
  }
}
