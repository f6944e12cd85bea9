// Notes too deep for the Markdown reader in the real app's WebKitGTK page:
// the deepest opens at once, its block kept as source, and the next note
// opens after it as any other (once, a note like it overflowed the stack and
// left every later note blank).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchMounted, openFiles, VISUAL_EDITOR as VISUAL, writeFiles } from "../lib/app-process.mjs";
import { isolatedEnv } from "../lib/env.mjs";

const DEEP = "- ".repeat(10_000) + "deepest\n";
const PLAIN = "# Plain\n\nPlain words after the deep note.\n";

describe("a note nested ten thousand levels deep in the real app", () => {
  let app;
  let sandbox;

  // The top bar names a note by its first heading, else by its folder and file name.
  const shownNote = () => app.execute("return document.querySelector('.topbar .filename')?.textContent ?? null");
  const openFromList = (name) =>
    app.execute(
      `[...document.querySelectorAll(".sidebar button")].find((el) => el.textContent.trim() === arguments[0] + ".md")?.click();`,
      name,
    );

  before(async () => {
    sandbox = isolatedEnv();
    const notes = writeFiles(join(sandbox.home, "Notes"), { "Deep.md": DEEP, "Plain.md": PLAIN });
    app = await launchMounted(sandbox, { onboard: true });
    await openFiles(app, notes);
    // Opening the folder opens one of its notes.
    await app.waitFor("return ['Notes / Deep.md', 'Plain'].includes(document.querySelector('.topbar .filename')?.textContent)", { timeout: 30000 });
  });
  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("shows the deep note as its source, then the next note, both in the editor", async () => {
    if ((await shownNote()) !== "Plain") await openFromList("Plain");
    await app.waitFor("return document.querySelector('.topbar .filename')?.textContent === 'Plain'", { timeout: 15000 });
    const started = Date.now();
    await openFromList("Deep");
    const kept = await app.waitFor(
      `const kept = document.querySelector(arguments[0] + " pre[data-tarnel-opaque]");
       return document.querySelector('.topbar .filename')?.textContent === 'Notes / Deep.md' && kept?.textContent.endsWith("deepest")
         ? kept.getAttribute("aria-label") : null;`,
      { timeout: 30000 },
      VISUAL,
    );
    const opening = Date.now() - started;
    assert.equal(kept, "Unsupported Markdown preserved as source");
    // Loosely: it took minutes before; the figure itself belongs to the benchmark.
    assert.ok(opening < 15000, `the deep note took ${opening} ms to show`);
    await openFromList("Plain");
    const shown = await app.waitFor(
      `const text = document.querySelector(arguments[0])?.innerText ?? "";
       return document.querySelector('.topbar .filename')?.textContent === 'Plain' && text.includes("Plain words after the deep note.") ? text : null;`,
      { timeout: 15000 },
      VISUAL,
    );
    assert.ok(!shown.includes("deepest"), shown.slice(0, 200));
  });
});
