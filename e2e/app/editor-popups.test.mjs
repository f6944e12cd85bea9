// The editor's popups and task items in the real app's web view, with real
// key presses and clicks through WebDriver: "@today" and Space becomes
// today's date, and a task checkbox click changes one character of the
// note on disk. The editor code is bundled by the test and loaded into the
// running page; the note is read and written through the shell.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted } from "../lib/app-process.mjs";
import { pageBundle } from "../lib/page-bundle.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Runs an async function body with `E` (the bundle's exports) in the page. */
async function inPage(app, body, ...args) {
  const answer = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const E = window.__tarnelEditorTest;
     (async () => { ${body} })().then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`,
    ...args,
  );
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

/** Types text as key presses, one key down and up per character. */
function typeKeys(app, text) {
  const actions = [...text].flatMap((key) => [
    { type: "keyDown", value: key },
    { type: "keyUp", value: key },
  ]);
  return app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

describe("editor popups and task items in the real app", () => {
  let app;
  let sandbox;
  let notePath;
  const original = "Due\n\n- [ ] write the plan\n- [/] review it\n";

  before(async () => {
    sandbox = isolatedEnv();
    const folder = join(sandbox.home, "Notes");
    mkdirSync(folder, { recursive: true });
    notePath = join(folder, "Plan.md");
    writeFileSync(notePath, original);
    const code = await pageBundle(join(repoRoot, "e2e/app/fixtures/editor-popups-entry.ts"), "__tarnelEditorTest");
    app = await launchMounted(sandbox, { onboard: true });
    assert.equal(await app.execute(code), true);
    await inPage(app, "await E.mount(args[0]);", notePath);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("turns '@today' and Space into today's date", async () => {
    await inPage(app, `E.placeCursorAfter("Due");`);
    await typeKeys(app, " @today");
    const rows = await app.execute(
      "return [...document.querySelectorAll('.tarnel-date-suggestions [role=option]')].map((row) => row.textContent)",
    );
    assert.equal(rows.length, 2);
    assert.match(rows[0], /^@today\d{4}-\d{2}-\d{2}$/);
    await typeKeys(app, " ");
    const [text, today] = await inPage(app, "return [E.documentText(), E.today()];");
    assert.match(today, /^\d{4}-\d{2}-\d{2}$/);
    assert.ok(text.startsWith(`Due ${today} write the plan`), text);
    assert.equal(await app.execute("return document.querySelector('.tarnel-date-suggestions')"), null);
  });

  it("changes exactly one character of the note on disk when a task checkbox is clicked", async () => {
    const before = await inPage(app, "return await E.save();");
    assert.equal(readFileSync(notePath, "utf8"), before);
    const found = await app.webdriver("POST", "/element", { using: "css selector", value: ".tarnel-task-control" });
    await app.webdriver("POST", `/element/${found[ELEMENT]}/click`, {});
    await inPage(app, "await E.save();");
    const after = readFileSync(notePath, "utf8");
    assert.equal(after.length, before.length);
    const changed = [...after].flatMap((c, i) => (c === before[i] ? [] : [[i, before[i], c]]));
    assert.deepEqual(changed, [[before.indexOf("[ ]") + 1, " ", "x"]]);
  });
});
