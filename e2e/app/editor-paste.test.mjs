// Cut and paste with the keys in the real app: a note holding a README,
// longer than its first screen, selected with Ctrl+A, cut with Ctrl+X and
// pasted back with Ctrl+V leaves
// the file on disk as it was, byte for byte, although the editor would
// write its fences, escapes and separators otherwise.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { launchMounted, openFolderAndWait, VISUAL_EDITOR } from "../lib/app-process.mjs";
import { isolatedEnv } from "../lib/env.mjs";

const README = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "node_modules", "js-tokens", "README.md"), "utf8");
const ORIGINAL = [
  "# Tokens",
  "",
  "``` javascript",
  "let a = 1;",
  "```",
  "",
  "*1: not a list",
  "",
  "1.  first",
  "2.  second",
  "",
  README.trimEnd(),
  "",
  "Last words.",
  "",
].join("\n");

/** Presses a key with Ctrl held. */
function withControl(app, key) {
  const actions = [
    { type: "keyDown", value: "\uE009" },
    { type: "keyDown", value: key },
    { type: "keyUp", value: key },
    { type: "keyUp", value: "\uE009" },
  ];
  return app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
}

async function waitForFile(path, accept, timeout = 10000) {
  const started = Date.now();
  for (;;) {
    const text = readFileSync(path, "utf8");
    if (accept(text)) return text;
    if (Date.now() - started > timeout) return text;
    await sleep(50);
  }
}

describe("cut and paste in the real app", () => {
  let app;
  let sandbox;
  let note;

  before(async () => {
    sandbox = isolatedEnv();
    const folder = join(sandbox.home, "Docs");
    mkdirSync(folder, { recursive: true });
    note = join(folder, "Tokens.md");
    writeFileSync(note, ORIGINAL);
    app = await launchMounted(sandbox, { onboard: true });
    await openFolderAndWait(app, folder, "not a list");
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("gives the file's bytes back after Ctrl+X and Ctrl+V at the same place", async () => {
    await app.execute("document.querySelector(arguments[0]).focus()", VISUAL_EDITOR);
    await withControl(app, "a");
    await sleep(100);
    await withControl(app, "x");
    const cut = await waitForFile(note, (text) => !text.includes("let a = 1;"));
    assert.ok(!cut.includes("let a = 1;"), "the cut reaches the file");
    await withControl(app, "v");
    const back = await waitForFile(note, (text) => text === ORIGINAL);
    assert.equal(back, ORIGINAL);
  });
});
