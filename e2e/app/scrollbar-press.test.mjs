// The note's scroll bar runs down the window's right edge, over the top
// bar as well: its thumb dragged from there, on the X display as a
// person's mouse would, scrolls the note and leaves the window where it is
// (the top bar's window dragging took the press as its own).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { repoRoot } from "../lib/env.mjs";
import { LONG_NOTE_TITLE, longNote } from "../lib/long-note.mjs";
import { openNoteInApp } from "../lib/note-app.mjs";

const pointer = join(repoRoot, "build/cmake/tarnel_pointer");

describe("a press on the note's scroll bar beside the top bar", () => {
  let opened;
  let app;

  before(async () => {
    opened = await openNoteInApp({ name: "Long.md", text: longNote(256 * 1024), shows: LONG_NOTE_TITLE, tools: [pointer] });
    ({ app } = opened);
  });
  after(() => opened?.stop());

  it("scrolls the note when its thumb is dragged from beside the top bar, and leaves the window where it is", async () => {
    // At the note's top the thumb lies beside the top bar.
    await app.execute("document.scrollingElement.scrollTop = 0");
    const origin = (await app.invoke("plugin:window|inner_position")).value;
    const { width, barY, scale } = await app.execute(
      `const bar = document.querySelector(".topbar").getBoundingClientRect();
       return { width: innerWidth, barY: bar.top + bar.height / 2, scale: devicePixelRatio };`,
    );
    const x = origin.x + Math.round((width - 6) * scale);
    const y = origin.y + Math.round(barY * scale);
    execFileSync(pointer, ["drag", String(x), String(y), String(x), String(y + 300)], { env: app.appEnv });
    await app.waitFor("return document.scrollingElement.scrollTop > innerHeight", { timeout: 5000 });
    assert.deepEqual((await app.invoke("plugin:window|inner_position")).value, origin);
  });
});
