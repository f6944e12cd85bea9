// The note library inside the real app: the library's own code, bundled by
// the test and loaded into the running page, works a temporary folder
// through the shell's file-system, path and Trash commands.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchMounted } from "../lib/app-process.mjs";
import { pageBundle } from "../lib/page-bundle.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

/** Runs an async function body in the page with `L` (the library) and `state` (kept between calls). */
function inPage(app, body, ...args) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const L = window.__tarnelLibrary;
     const state = (window.__libraryTest ??= {});
     (async () => { ${body} })().then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`,
    ...args,
  );
}

async function ok(promise) {
  const answer = await promise;
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

describe("the note library in the real app", () => {
  let app;
  let sandbox;
  let notes;

  before(async () => {
    sandbox = isolatedEnv();
    notes = join(sandbox.home, "Notes");
    mkdirSync(join(notes, "People"), { recursive: true });
    mkdirSync(join(notes, ".git"));
    writeFileSync(join(notes, "Rocket.md"), "---\nicon: 🚀\naliases: [Launch, Liftoff]\ntags: [space]\n---\nCountdown #launch\n");
    writeFileSync(join(notes, "People", "Ada.md"), "---\ntype: person\n---\n# Ada\n");
    writeFileSync(join(notes, ".git", "ignored.md"), "");
    writeFileSync(join(notes, "plain.txt"), "");
    symlinkSync(join(notes, "Rocket.md"), join(notes, "link.md"));
    const code = await pageBundle(join(repoRoot, "web/library/index.ts"), "__tarnelLibrary");
    app = await launchMounted(sandbox);
    assert.equal(await app.execute(code), true);
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("lists a folder added through the store with icons, aliases and tags, and persists it", async () => {
    const value = await ok(
      inPage(
        app,
        `const [folder] = args;
         await window.__TARNEL_INTERNALS__.invoke("allow_paths", { paths: [folder] });
         state.adapter = L.requireDesktopFileAdapter();
         state.changes = [];
         state.store = L.createLibraryStore({
           adapter: () => state.adapter,
           getActive: () => undefined,
           onExternalChange: (id) => state.changes.push(id),
           metadataCache: L.desktopMetadataCache(),
           extractMetadata: L.desktopMetadataExtractor(),
         });
         const { source } = await state.store.addFolder(folder);
         // The metadata came from the page's workers, which must have started.
         const fromWorker = await L.desktopMetadataExtractor()(["---\\ntype: person\\n---\\n#w"]);
         state.source = source;
         return { source, notes: state.store.notesFor(source.id), stored: localStorage.getItem("tarnel.library"), fromWorker };`,
        notes,
      ),
    );
    assert.equal(value.source.name, "Notes");
    assert.deepEqual(value.fromWorker, [{ aliases: [], person: true, tags: ["w"] }]);
    const byPath = Object.fromEntries(value.notes.map((note) => [note.relativePath, note]));
    assert.deepEqual(Object.keys(byPath), ["People/Ada.md", "Rocket.md"]);
    assert.deepEqual(
      { icon: byPath["Rocket.md"].icon, aliases: byPath["Rocket.md"].aliases, tags: byPath["Rocket.md"].tags },
      { icon: "🚀", aliases: ["Launch", "Liftoff"], tags: ["space", "launch"] },
    );
    assert.equal(byPath["People/Ada.md"].person, true);
    assert.equal(typeof byPath["Rocket.md"].size, "number");
    assert.equal(typeof byPath["Rocket.md"].modifiedAt, "number");
    assert.deepEqual(JSON.parse(value.stored), {
      version: 3,
      sources: [value.source],
      expanded: { [value.source.id]: true },
    });
  });

  it("starts the next run from the metadata kept in the web view's database", async () => {
    const value = await ok(
      inPage(
        app,
        `// The first store keeps its metadata once its index is complete, without being waited for.
         let kept;
         for (let i = 0; i < 100 && !kept; i++) {
           kept = await L.desktopMetadataCache().load(state.source);
           if (!kept) await new Promise((resolve) => setTimeout(resolve, 50));
         }
         // A second store stands for the next start: it reads nothing and still shows every icon.
         const read = [];
         const adapter = L.requireDesktopFileAdapter();
         const counting = { ...adapter,
           readNote: (s, p) => (read.push(p), adapter.readNote(s, p)),
           readNotes: (s, ps) => (read.push(...ps), adapter.readNotes(s, ps)) };
         const store = L.createLibraryStore({ adapter: () => counting, getActive: () => undefined,
           onExternalChange: () => {}, metadataCache: L.createPersistedMetadataCache(L.createIndexedDbMetadataBackend()) });
         await store.initialize();
         const notes = store.notesFor(state.source.id);
         store.dispose();
         return { kept: kept?.length, read, icon: notes.find((note) => note.relativePath === "Rocket.md")?.icon };`,
      ),
    );
    assert.deepEqual(value, { kept: 2, read: [], icon: "🚀" });
  });

  it("lists a file created outside the app after the watch delay", async () => {
    writeFileSync(join(notes, "Outside.md"), "---\nicon: 📦\n---\n#fresh");
    await app.waitFor("return window.__libraryTest.changes.length > 0", { timeout: 5000 });
    const listed = await ok(
      inPage(
        app,
        `await state.store.refreshSource(state.source);
         return state.store.notesFor(state.source.id).find((note) => note.relativePath === "Outside.md");`,
      ),
    );
    assert.equal(listed.icon, "📦");
    assert.deepEqual(listed.tags, ["fresh"]);
  });

  it("moves a note to the Trash, where it can be restored from", async (t) => {
    writeFileSync(join(notes, "Old.md"), "keep me");
    const moved = await inPage(app, `await state.adapter.deleteNote(state.source, "Old.md");`);
    // A shell built without its Trash stand-in answers with this text.
    if (!moved.ok && moved.error === "not available in this build") return t.skip("the shell has no Trash in this build");
    assert.equal(moved.ok, true, moved.error);
    assert.equal(existsSync(join(notes, "Old.md")), false);
    const trash = join(sandbox.env.XDG_DATA_HOME, "Trash");
    const [name] = readdirSync(join(trash, "files")).filter((entry) => entry.startsWith("Old"));
    assert.equal(readFileSync(join(trash, "files", name), "utf8"), "keep me");
    const info = readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8");
    assert.match(info, new RegExp(`^Path=${encodeURI(join(notes, "Old.md")).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, "m"));
  });

  it("writes notes byte for byte, creates exclusively and never renames over another note", async () => {
    const bom = Buffer.from([0xef, 0xbb, 0xbf]);
    writeFileSync(join(notes, "Bom.md"), Buffer.concat([bom, Buffer.from("# Ü\r\nline\r\n")]));
    const value = await ok(
      inPage(
        app,
        `const text = await state.adapter.readNote(state.source, "Bom.md");
         await state.adapter.writeNote(state.source, "Copies/Bom.md", text);
         await state.adapter.createNote(state.source, "New/Empty.md");
         const errors = [];
         for (const attempt of [
           () => state.adapter.createNote(state.source, "Rocket.md"),
           () => state.adapter.renameNote(state.source, "Bom.md", "Rocket.md"),
           () => state.adapter.readNote(state.source, "../escape.md"),
         ]) {
           try { await attempt(); errors.push(null); } catch (error) { errors.push(error.message); }
         }
         const renamed = await state.adapter.renameNote(state.source, "Bom.md", "bom.md");
         return { startsWithMark: text.startsWith("\\uFEFF"), errors, renamed };`,
      ),
    );
    assert.equal(value.startsWithMark, true);
    assert.deepEqual(readFileSync(join(notes, "Copies", "Bom.md")), readFileSync(join(notes, "bom.md")));
    assert.equal(readFileSync(join(notes, "New", "Empty.md"), "utf8"), "");
    assert.deepEqual(value.errors.slice(0, 2), [
      "A note named Rocket.md already exists.",
      "A note named Rocket.md already exists.",
    ]);
    assert.match(value.errors[2], /^Invalid note path/);
    assert.equal(value.renamed, join(notes, "bom.md"));
    assert.equal(readdirSync(join(notes, "Copies")).length, 1, "no temporary file is left");
  });

  it("keeps recovery snapshots in the app-data folder", async () => {
    const value = await ok(
      inPage(
        app,
        `await L.saveRecoverySnapshot(state.source.id, { relativePath: "Projects/Plan A.md", markdown: "draft", savedAt: 1 });
         const read = await L.readRecoverySnapshot(state.source.id, "Projects/Plan A.md");
         return { read, id: state.source.id };`,
      ),
    );
    assert.deepEqual(value.read, { relativePath: "Projects/Plan A.md", markdown: "draft", savedAt: 1 });
    const file = join(sandbox.env.XDG_DATA_HOME, "dev.tarnel.desktop", "recovery", value.id, "Projects%2FPlan%20A.md.json");
    assert.equal(readFileSync(file, "utf8"), '{"relativePath":"Projects/Plan A.md","markdown":"draft","savedAt":1}');
  });

});
