// A note whose file was made read-only in a folder that may be changed:
// typing in it leaves the file as it is (bytes and mode), the person is told
// why, and what was typed stays in the editor, not taken for saved. Root
// may write any file, so as root the app runs without that power.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";
import { caretAtEndOfFirstParagraph, launchApp, openFolderAndWait, passOnboarding, VISUAL_EDITOR, writeFiles } from "../lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../lib/env.mjs";

const KEPT = "# Kept\n\nA note made read-only.\n";

describe("a note whose file is read-only", () => {
  let app;
  let sandbox;
  let lib;

  before(async () => {
    sandbox = isolatedEnv();
    lib = writeFiles(join(sandbox.home, "Lib"), { "Kept.md": KEPT });
    chmodSync(join(lib, "Kept.md"), 0o444);
    let binary = appBinary;
    if (process.getuid?.() === 0) {
      binary = join(sandbox.home, "unprivileged-tarnel");
      writeFileSync(binary, `#!/bin/sh\nexec setpriv --bounding-set -dac_override,-dac_read_search -- '${appBinary}' "$@"\n`, { mode: 0o755 });
    }
    app = await launchApp({ binary, env: sandbox.env, home: sandbox.home });
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'", { timeout: 30000 });
    await passOnboarding(app);
  });
  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("is left as it is when typed in, the person is told, and the typing stays shown as not saved", async () => {
    await openFolderAndWait(app, lib, "A note made read-only.");
    await caretAtEndOfFirstParagraph(app);
    const typed = " Typed here.";
    await app.webdriver("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [...typed].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
    await app.waitFor(
      "return document.body.innerText.includes('Kept.md is read-only, so Tarnel did not change it.')",
      { timeout: 15000 },
    );
    // A later save would not change that either.
    await sleep(1500);
    assert.equal(readFileSync(join(lib, "Kept.md"), "utf8"), KEPT);
    assert.equal(statSync(join(lib, "Kept.md")).mode & 0o7777, 0o444);
    assert.equal(await app.execute("return document.querySelector(arguments[0] + ' p')?.textContent", VISUAL_EDITOR), `A note made read-only.${typed}`);
    assert.notEqual(await app.execute("return document.querySelector('.status-copy')?.textContent"), "Saved");
  });
});
