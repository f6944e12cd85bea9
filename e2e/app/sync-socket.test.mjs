// The sync socket in the real app: the page's client repository talks to the
// loopback stand-in of the sync service through the shell's libsoup
// WebSocket (bearer token in the handshake, binary frames both ways), only
// loopback and the service's origin are reachable, and a page that goes
// takes its sockets with it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchApp } from "../lib/app-process.mjs";
import { pageBundle } from "../lib/page-bundle.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../lib/env.mjs";
import { launchStandIn } from "../service/launch.mjs";

describe("the sync socket through the shell", () => {
  let app;
  let sandbox;
  let service;
  let bundle;
  let workspaceId;

  before(async () => {
    sandbox = isolatedEnv();
    [service, app, bundle] = await Promise.all([
      launchStandIn(),
      launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home }),
      pageBundle(join(repoRoot, "e2e/app/sync-socket-page.ts"), "__tarnelSyncSocket"),
    ]);
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
    await app.execute(bundle);
  });
  after(async () => {
    await app?.stop();
    await service?.close();
    sandbox?.cleanup();
  });

  it("syncs a note both ways between the page's repository and the service", async () => {
    const started = await app.executeAsync(
      `const [origin, done] = arguments;
       window.__tarnelSyncSocket.start(origin).then(done, (e) => done({ error: String(e && e.message || e) }));`,
      service.origin,
    );
    assert.equal(started.error, undefined, started.error);
    workspaceId = started.workspaceId;
    assert.equal(await service.control("openSockets", workspaceId), 1);

    // The service holds the page's note: it edits it, and the edit comes back.
    const both = "written in the page\nand by the service\n";
    await service.control("updateText", started.workspaceId, started.docUrl, both);
    await app.waitFor(`return window.__tarnelSyncSocket.noteText() === ${JSON.stringify(both)}`);
    assert.deepEqual(await app.execute("return window.__tarnelSyncSocket.statuses"), ["connecting", "online"]);
  });

  it("opens sockets only to loopback here, and refuses other hosts with one line", async () => {
    const answer = await app.invoke("plugin:websocket|connect", { url: "wss://sync.example.org/sync/w" });
    assert.deepEqual(answer, { ok: false, error: "Not allowed to connect to wss://sync.example.org/sync/w" });
    const header = await app.invoke("plugin:websocket|connect", {
      url: `${service.origin.replace(/^http/, "ws")}/sync/w`,
      headers: { Host: "elsewhere" },
    });
    assert.equal(header.ok, false);
    assert.match(header.error, /^invalid args `headers` for command `connect`: /);
  });

  it("closes the page's sockets when the page is loaded again", async () => {
    assert.ok(workspaceId, "the first case opened a socket");
    assert.equal(await service.control("openSockets", workspaceId), 1);
    await app.execute("location.reload()");
    const deadline = Date.now() + 10000;
    let open = await service.control("openSockets", workspaceId);
    while (open !== 0 && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      open = await service.control("openSockets", workspaceId);
    }
    assert.equal(open, 0);
  });
});
