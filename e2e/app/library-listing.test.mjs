// A library folder as it is on real disks, in the real app: a file whose name
// is not UTF-8 (left by an old archive or another system), or a note or
// folder whose name holds a backslash (which no note path may hold), is left
// out of the listing, the rest is listed, and the person is told once that it was.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted, openFiles, writeFiles } from "../lib/app-process.mjs";
import { isolatedEnv } from "../lib/env.mjs";

describe("a library folder with names it cannot use, in the real app", () => {
  let app;
  let sandbox;

  before(async () => {
    sandbox = isolatedEnv();
    const notes = writeFiles(join(sandbox.home, "Notes"), {
      "Plan.md": "# Plan\n",
      "Old/Kept.md": "# Kept\n",
      "Old\\Copy.md": "# Copy\n",
      "Drafts\\2019/First.md": "# First\n",
    });
    // "Notizäpfel.md" and "Old/Résumé.md" written in Latin-1.
    writeFileSync(Buffer.concat([Buffer.from(`${notes}/Notiz`), Buffer.from([0xe4]), Buffer.from("pfel.md")]), "x");
    writeFileSync(Buffer.concat([Buffer.from(`${notes}/Old/R`), Buffer.from([0xe9]), Buffer.from("sum"), Buffer.from([0xe9]), Buffer.from(".md")]), "y");
    app = await launchMounted(sandbox, { onboard: true });
    await openFiles(app, notes);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("lists the other notes and says once that two files were left out", async () => {
    const toast = await app.waitFor(
      `const toasts = [...document.querySelectorAll("[data-scope='toast'][data-part='root']")].map((toast) => toast.textContent);
       return toasts.find((text) => text.includes("not listed"));`,
      { timeout: 15000 },
    );
    assert.match(toast, /Some notes are not listed/);
    assert.match(toast, /2 files in Notes are not listed: their names are not valid UTF-8\. Rename them to see them here\./);
    assert.match(toast, /2 notes or folders in Notes are not listed: their names hold a backslash \(\\\), which note names cannot hold\./);
    // The toast may come before the drawer has drawn its rows.
    const rows = await app.waitFor(
      `const rows = [...document.querySelectorAll(".sidebar .tree-row")].map((row) => row.textContent.trim());
       return rows.length >= 3 && rows;`,
      { timeout: 15000 },
    );
    assert.deepEqual(rows, ["Old", "Kept.md", "Plan.md"]);
    assert.equal(await app.execute("return document.querySelector('.sidebar').textContent.includes('Not found on disk')"), false);
  });
});
