// The sync session in the real app's sync worker: the worker built into the
// page starts (Automerge's WebAssembly included), and two folders linked to
// one workspace exchange notes and an edit through the shell's file system
// and WebSocket, which the page answers for the worker.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchApp } from "../lib/app-process.mjs";
import { pageBundle } from "../lib/page-bundle.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../lib/env.mjs";
import { launchStandIn } from "../service/launch.mjs";

describe("the sync worker in the app", () => {
  let app;
  let sandbox;
  let service;
  let roots;

  before(async () => {
    sandbox = isolatedEnv();
    roots = ["one", "two"].map((name) => join(sandbox.home, "Sync", name));
    for (const root of roots) mkdirSync(join(root, "notes"), { recursive: true });
    writeFileSync(join(roots[0], "notes", "plan.md"), "# Plan\n");
    writeFileSync(join(roots[0], "notes", "todo.md"), "- one\n");
    let bundle;
    [service, app, bundle] = await Promise.all([
      launchStandIn(),
      launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home }),
      pageBundle(join(repoRoot, "e2e/app/sync-worker-page.ts"), "__tarnelSyncWorker"),
    ]);
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await app.execute(bundle);
  });
  after(async () => {
    await app?.stop();
    await service?.close();
    sandbox?.cleanup();
  });

  it("syncs two linked folders with their sessions in workers", async () => {
    const started = await app.executeAsync(
      `const [origin, roots, done] = arguments;
       window.__tarnelSyncWorker.start(origin, roots).then(() => done({}), (e) => done({ error: String(e && e.message || e) }));`,
      service.origin,
      roots,
    );
    assert.equal(started.error, undefined, started.error);
    const second = (path) => join(roots[1], "notes", path);
    const read = (path) => (existsSync(second(path)) ? readFileSync(second(path), "utf8") : undefined);
    const until = async (condition, what) => {
      const end = Date.now() + 15000;
      while (!condition()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    };
    await until(() => read("plan.md") === "# Plan\n" && read("todo.md") === "- one\n", "both notes in the second folder");
    const [mine, theirs] = await app.execute("return window.__tarnelSyncWorker.docIds('plan.md')");
    assert.match(mine, /^automerge:/);
    assert.equal(theirs, mine);

    const edited = await app.executeAsync(
      `const [done] = arguments; window.__tarnelSyncWorker.edit("plan.md", "# Plan\\n\\nmore\\n").then(() => done({}), (e) => done({ error: String(e) }));`,
    );
    assert.equal(edited.error, undefined, edited.error);
    await until(() => read("plan.md") === "# Plan\n\nmore\n", "the edit in the second folder");
    // The second page's editor hears of the edit from the worker.
    const heard = await app.execute("return window.__tarnelSyncWorker.content");
    assert.ok(heard.some(([path, text]) => path === "plan.md" && text === "# Plan\n\nmore\n"), JSON.stringify(heard));

    const stopped = await app.executeAsync(
      `const [done] = arguments; window.__tarnelSyncWorker.stop().then(() => done({}), (e) => done({ error: String(e) }));`,
    );
    assert.equal(stopped.error, undefined, stopped.error);
  });

  // With a folder of this size the start takes long enough for the other
  // edit to reach the note while the start is still reconciling.
  it("keeps another device's edit of a note whose file was edited while sync was stopped", async () => {
    const roots = ["left", "right"].map((name) => join(sandbox.home, "Pair", name));
    for (const root of roots) mkdirSync(join(root, "notes"), { recursive: true });
    const text = (n) => `# Note ${n}\n\nfirst paragraph\n\nlast paragraph\n`;
    for (let n = 0; n < 150; n++) writeFileSync(join(roots[0], "notes", `n${n}.md`), text(n));
    const call = async (name, ...args) => {
      const answer = await app.executeAsync(
        `const done = arguments[arguments.length - 1];
         Promise.resolve(window.__tarnelSyncWorker[arguments[0]](...Array.from(arguments).slice(1, -1))).then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));`,
        name,
        ...args,
      );
      assert.equal(answer.error, undefined, answer.error);
      return answer.value;
    };
    const wait = async (condition, what) => {
      const end = Date.now() + 60000;
      while (!(await condition())) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    };
    const second = (path) => join(roots[1], "notes", path);
    const read = (path) => (existsSync(second(path)) ? readFileSync(second(path), "utf8") : undefined);
    const workspaceId = await call("startPair", service.origin, roots);
    await wait(async () => read("n149.md") === text(149) && (await call("pairPending")).every((pending) => !pending), "the notes in the second folder");

    await call("stopSecond");
    writeFileSync(second("n0.md"), text(0).replace("last paragraph", "last paragraph from here"));
    const docId = await call("pairDocId", "n0.md");
    await service.control("updateText", workspaceId, docId, text(0).replace("first paragraph", "first paragraph from elsewhere"));
    await call("startSecondAgain");
    const both = text(0).replace("first paragraph", "first paragraph from elsewhere").replace("last paragraph", "last paragraph from here");
    await wait(() => read("n0.md") === both, "both edits in the file");
    await wait(async () => (await service.control("notes", workspaceId)).some((note) => note.docId === docId && note.markdown === both), "both edits on the service");
    await call("stopPair");
  });

  // The session's checks run thousands of times here, enough for the engine
  // to compile them: at this size a first sync once never reported done.
  it("reports a first sync of a thousand notes done once the service holds them all", async () => {
    const root = join(sandbox.home, "Sync", "many");
    mkdirSync(join(root, "notes"), { recursive: true });
    for (let n = 0; n < 1000; n++) writeFileSync(join(root, "notes", `n${n}.md`), `# Note ${n}\n`);
    await app.execute("window.__tarnelSyncWorker.firstSync(...arguments)", service.origin, root);
    // Minutes only on a machine under heavy load; it never ends without the service's confirmations.
    const outcome = await app.waitFor("return window.__tarnelSyncWorker.firstSyncs[0]", { timeout: 180000 });
    assert.equal(outcome.error, undefined, outcome.error);
    const stopped = await app.executeAsync(
      `const [done] = arguments; window.__tarnelSyncWorker.stop().then(() => done({}), (e) => done({ error: String(e) }));`,
    );
    assert.equal(stopped.error, undefined, stopped.error);
  });
});
