// The real app under WebDriver: it serves its own page through the page
// scheme under a policy that lets it connect only to the sync service,
// answers the bridge, and serves library files only while granted.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { startApp } from "../lib/webdriver.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../lib/env.mjs";

describe("the desktop app", () => {
  let app;
  let sandbox;
  let library;

  before(async () => {
    sandbox = isolatedEnv();
    library = join(sandbox.home, "Notes");
    mkdirSync(join(library, "img", "deep"), { recursive: true });
    copyFileSync(join(repoRoot, "icons/128x128.png"), join(library, "img", "deep", "pic.png"));
    app = await startApp({ binary: appBinary, env: sandbox.env });
    await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  it("loads the embedded page on its own scheme", async () => {
    assert.equal(await app.url(), "tarnel://localhost/index.html");
    assert.equal(await app.title(), "Tarnel");
    assert.equal(await app.execute("return document.querySelectorAll('#root > main.app-shell').length"), 1);
    assert.equal(await app.execute("return window.isSecureContext"), true);
  });

  it("applies the design tokens and loads bundled fonts under the page policy", async () => {
    const state = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const canvas = getComputedStyle(document.documentElement).getPropertyValue("--tl-color-background-canvas").trim();
      document.fonts.load("16px 'Inter Variable'").then(
        (faces) => done({ canvas, faces: faces.length }),
        (error) => done({ canvas, error: String(error) }));
    `);
    assert.notEqual(state.canvas, "");
    assert.ok(state.faces > 0, JSON.stringify(state));
  });

  it("connects nowhere but to the sync service: not to loopback outside the tests' runs, nor to other hosts", async () => {
    const requests = [];
    const server = createServer((req, res) => {
      requests.push(req.url);
      res.writeHead(200, { "Access-Control-Allow-Origin": "*" }).end("reached");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address();
    try {
      const targets = [
        `http://127.0.0.1:${port}/fetch`,
        `http://localhost:${port}/fetch`,
        "http://example.com/plain",
        "https://example.com/other-host",
        `ws://127.0.0.1:${port}/socket`,
        "wss://example.com/socket",
      ];
      const blocked = await app.executeAsync(`
        const [targets, done] = arguments;
        const blocked = [];
        document.addEventListener("securitypolicyviolation", (event) => blocked.push(event.blockedURI));
        const tries = targets.map((url) => {
          if (url.startsWith("ws")) {
            try { new WebSocket(url).close(); } catch {}
            return Promise.resolve();
          }
          return fetch(url).then(() => {}, () => {});
        });
        Promise.all(tries).then(async () => {
          for (let i = 0; i < 40 && blocked.length < targets.length; i++) await new Promise((r) => setTimeout(r, 50));
          done(blocked);
        });
      `, targets);
      for (const url of targets) {
        assert.ok(blocked.some((uri) => uri !== "" && url.startsWith(uri)), `${url} was not refused by the policy: ${blocked}`);
      }
      assert.deepEqual(requests, [], "a request reached the loopback server");
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });

  it("answers the bridge and rejects unknown commands with their text", async () => {
    const result = await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__TARNEL_INTERNALS__.invoke("no_such_command").then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error }));
    `);
    assert.deepEqual(result, { ok: false, error: "Command no_such_command not found" });
  });

  it("serves a library image only while its folder is granted", async () => {
    const load = `
      const [path, done] = arguments;
      const img = new Image();
      img.onload = () => done({ loaded: true, width: img.naturalWidth });
      img.onerror = () => done({ loaded: false });
      img.src = window.__TARNEL_INTERNALS__.convertFileSrc(path);
    `;
    const picture = join(library, "img", "deep", "pic.png");
    assert.deepEqual(await app.executeAsync(load, picture), { loaded: false });

    const granted = await app.executeAsync(`
      const [folder, done] = arguments;
      window.__TARNEL_INTERNALS__.invoke("allow_paths", { paths: [folder] }).then(done, (e) => done(String(e)));
    `, library);
    assert.equal(granted, null);
    assert.deepEqual(await app.executeAsync(load, picture), { loaded: true, width: 128 });
  });
});
