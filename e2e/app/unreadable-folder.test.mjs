// A library holding a folder its user may not read: the rest of it is
// listed, the person is told which folder is left out, and a note changed
// by another program still reaches the open editor. Root reads every
// folder, so as root the app runs without that power.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp, openFolderAndWait, passOnboarding, VISUAL_EDITOR, writeFiles } from "../lib/app-process.mjs";
import { appBinary, isolatedEnv } from "../lib/env.mjs";

describe("a library with a folder that may not be read", () => {
  let app;
  let sandbox;
  let lib;

  before(async () => {
    sandbox = isolatedEnv();
    lib = writeFiles(join(sandbox.home, "Lib"), { "Plain.md": "# Plain\n\nA plain note.\n", "Locked/Inside.md": "# Inside\n" });
    chmodSync(join(lib, "Locked"), 0);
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
    if (lib) chmodSync(join(lib, "Locked"), 0o755);
    sandbox?.cleanup();
  });

  it("lists the rest, says which folder is left out, and shows a change made outside to the open note", async () => {
    await openFolderAndWait(app, lib, "A plain note.");
    await app.waitFor(
      "return document.body.innerText.includes('The folder Locked in Lib could not be read, so its notes are not listed.')",
      { timeout: 15000 },
    );
    writeFileSync(join(lib, "Plain.md"), "# Plain\n\nChanged by another program.\n");
    await app.waitFor("return document.querySelector(arguments[0])?.innerText.includes('Changed by another program.')", { timeout: 15000 }, VISUAL_EDITOR);
    // The notice of the folder left out can come before the drawer has drawn its rows.
    await app.waitFor("return document.querySelectorAll('.tree-row').length > 0", { timeout: 15000 });
    assert.deepEqual(await app.execute("return [...document.querySelectorAll('.tree-row')].map((row) => row.textContent)"), ["Plain.md"]);
  });
});
