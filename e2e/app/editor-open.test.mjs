// Opening a note in the real app's WebKitGTK page: the editor with the
// dialect, the pieces after the first screen read by the page's Markdown
// workers (started from the page's own scheme under its policy).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchMounted } from "../lib/app-process.mjs";
import { pageBundle } from "../lib/page-bundle.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

describe("opening a note in the real app", () => {
  let app;
  let sandbox;

  before(async () => {
    sandbox = isolatedEnv();
    // The welcome screen's modal dialog would cover the editor.
    app = await launchMounted(sandbox, { onboard: true });
    await app.execute(await pageBundle(join(repoRoot, "e2e/app/editor-open-page.ts"), "__tarnelEditorOpen"));
  });
  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("reads pieces in the workers as the page does, and ends with the whole note, as the editor reads it itself", async () => {
    const answer = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__tarnelEditorOpen.openWithWorkers().then(done, (e) => done({ error: String(e) }));`,
    );
    assert.equal(answer.error, undefined, answer.error);
    assert.equal(answer.workerTree, "heading");
    // Trees read otherwise than the page reads them would be turned down, and the page would read the whole note itself.
    assert.equal(answer.workerReadsAsPage, true);
    assert.equal(answer.sameAsWholeParse, true);
    assert.equal(answer.piecesReadByWorkers, true);
    assert.equal(answer.markdownIsBaseline, true);
  });

  it("keeps the text on screen still when text above it changes, and while typing on screen", async () => {
    const moved = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__tarnelEditorOpen.keepsTextOnScreenStill().then(done, (e) => done({ error: String(e) }));`,
    );
    assert.equal(moved.error, undefined, moved.error);
    assert.deepEqual(moved, { "added above": 0, "typed on screen": 0, "added above right after": 0 });
  });

  it("draws the caret where the selection is after typing", async () => {
    const offset = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__tarnelEditorOpen.drawnCaretFollowsTyping().then(done, (e) => done({ error: String(e) }));`,
    );
    assert.equal(offset.error, undefined, offset.error);
    // The drawn caret is a pixel wide, centred on the place.
    assert.ok(Math.abs(offset.dx) <= 1 && Math.abs(offset.dy) <= 1, JSON.stringify(offset));
  });
});
