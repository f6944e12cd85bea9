// The real app's self-update against a loopback feed. The program under test
// is a build whose feed URL and public key are the test's (build settings:
// `make build-update-test`); it runs from a copy in a temporary folder, which
// "Download and Restart" replaces with a signed package before the same
// process executes the new file.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createPrivateKey, sign } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { setTimeout as sleep } from "node:timers/promises";
import { launchApp, passOnboarding } from "../lib/app-process.mjs";
import { isolatedEnv, repoRoot } from "../lib/env.mjs";

const testBuild = process.env.TARNEL_UPDATE_TEST_BINARY ?? join(repoRoot, "build/cmake-update-test/tarnel");
// The feed URL the test build was configured with.
const FEED_PORT = 47613;
const READY = "TARNEL_FRONTEND_READY";

/** A one-file ustar archive. */
function tarOf(name, data, mode = 0o755) {
  const header = Buffer.alloc(512);
  header.write(name, 0, 100, "utf8");
  header.write(`${mode.toString(8).padStart(7, "0")}\0`, 100);
  header.write("0000000\0", 108);
  header.write("0000000\0", 116);
  header.write(`${data.length.toString(8).padStart(11, "0")}\0`, 124);
  header.write("00000000000\0", 136);
  header.write("0", 156);
  header.write("ustar\0" + "00", 257, "latin1");
  header.fill(" ", 148, 156);
  let sum = 0;
  for (const b of header) sum += b;
  header.write(`${sum.toString(8).padStart(6, "0")}\0 `, 148, "latin1");
  const pad = Buffer.alloc((512 - (data.length % 512)) % 512);
  return Buffer.concat([header, data, pad, Buffer.alloc(1024)]);
}

/** The base64 text of a minisign signature file over `data` made with the test key. */
function minisign(data) {
  const key = JSON.parse(readFileSync(join(repoRoot, "tests/fixtures/updater/test-key.json"), "utf8"));
  const privateKey = createPrivateKey({ key: key.jwk, format: "jwk" });
  const signature = sign(null, data, privateKey);
  const trusted = "timestamp:1766000000\tfile:tarnel.tar.gz";
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), privateKey);
  const line = Buffer.concat([Buffer.from("Ed"), Buffer.from(key.keyId, "base64"), signature]).toString("base64");
  const file = `untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`;
  return Buffer.from(file).toString("base64");
}

/** A feed offering 0.3.2 with `pkg`, signed with the test key. */
function feedFor(pkg) {
  return {
    version: "0.3.2",
    notes: "Loopback release",
    pub_date: "2026-12-17T12:00:00Z",
    platforms: { "linux-x86_64": { url: `http://127.0.0.1:${FEED_PORT}/tarnel.tar.gz`, signature: minisign(pkg) } },
  };
}

describe("self-update", () => {
  let server;
  const requests = [];
  // What the loopback feed serves to the test that runs.
  let served = { feed: {}, pkg: Buffer.alloc(0) };
  const running = [];

  /** A copy of the test build in its own sandbox, as an installed program. */
  function install() {
    const sandbox = isolatedEnv();
    const installDir = join(sandbox.home, "install");
    mkdirSync(installDir);
    const program = join(installDir, "tarnel");
    copyFileSync(testBuild, program);
    chmodSync(program, 0o755);
    running.push({ sandbox });
    return { sandbox, program };
  }

  async function launch(sandbox, program) {
    const app = await launchApp({ binary: program, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home });
    running.at(-1).app = app;
    await passOnboarding(app);
    // The silent check at start-up offers the update and installs nothing.
    await app.waitFor(`return document.querySelector("[data-testid=update-prompt]")?.textContent.includes("Tarnel 0.3.2 is available")`, { timeout: 20000 });
    return app;
  }

  before(async () => {
    if (!existsSync(testBuild)) throw new Error(`No update test build at ${testBuild}: run make build-update-test first.`);
    server = createServer((req, res) => {
      requests.push(`${req.url} ${req.headers.accept}`);
      if (req.url === "/desktop/latest.json") res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(served.feed));
      else if (req.url === "/tarnel.tar.gz") res.writeHead(200, { "Content-Length": served.pkg.length }).end(served.pkg);
      else res.writeHead(404).end();
    });
    await new Promise((resolve, reject) => server.once("error", reject).listen(FEED_PORT, "127.0.0.1", resolve));
  });
  after(async () => {
    for (const { app, sandbox } of running) {
      await app?.stop();
      sandbox.cleanup();
    }
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  });

  it("refuses a signed package whose program cannot run here: the prompt says why, and the old program runs on", async () => {
    // Validly signed and well packed, and no program for this computer.
    served = { pkg: gzipSync(tarOf("tarnel", Buffer.from("#!/bin/sh\necho 'tarnel 0.3.2'\n"))) };
    served.feed = feedFor(served.pkg);
    const { sandbox, program } = install();
    const app = await launch(sandbox, program);
    await app.click(`//button[normalize-space()="Download and Restart"]`, "xpath");
    const shown = await app.waitFor(
      `const prompt = document.querySelector("[data-testid=update-prompt]");
       return prompt?.textContent.includes("Update failed") && prompt.textContent`,
      { timeout: 20000 },
    );
    assert.ok(shown.includes("The update's program cannot run on this computer: it is not a program for Linux (no ELF header)"), shown);
    assert.ok(readFileSync(program).equals(readFileSync(testBuild)), "the installed program is the one that was there");
    assert.ok(!existsSync(join(program, "..", ".tarnel.previous")), "nothing was replaced, so nothing was kept");
    // The same process runs on with its page, and the prompt offers a retry.
    assert.deepEqual(await app.invoke("test_main_window_state"), { ok: true, value: { exists: true, visible: true } });
    assert.equal(app.stderr().split(READY).length - 1, 1);
    await app.waitFor(`return [...document.querySelectorAll("[data-testid=update-prompt] button")].some((b) => b.textContent.trim() === "Retry")`);
  });

  it('"Download and Restart" installs the signed package over the program, which starts again and shows its window once', async () => {
    // The new program: the same build with bytes after its end, which a
    // loader ignores, so the installed file shows which one it is.
    const newProgram = Buffer.concat([readFileSync(testBuild), Buffer.from("\ntarnel update test 0.3.2\n")]);
    served = { pkg: gzipSync(tarOf("tarnel", newProgram)) };
    served.feed = feedFor(served.pkg);
    requests.length = 0;
    const { sandbox, program } = install();
    const app = await launch(sandbox, program);
    assert.deepEqual(requests, ["/desktop/latest.json application/json"]);
    assert.deepEqual(readFileSync(program), readFileSync(testBuild));

    await app.click(`//button[normalize-space()="Download and Restart"]`, "xpath");
    // The same process executes the new program: its page reports ready a second time.
    const start = Date.now();
    while (app.stderr().split(READY).length - 1 < 2) {
      if (Date.now() - start > 30000) throw new Error(`the app did not start again:\n${app.stderr()}`);
      await sleep(100);
    }
    assert.ok(requests.includes("/tarnel.tar.gz application/octet-stream"));
    assert.ok(readFileSync(program).equals(newProgram), "the installed program is the package's, byte for byte");
    assert.equal(statSync(program).mode & 0o7777, 0o755);

    await app.reconnect();
    await app.waitFor(`return document.querySelector("main.app-shell") !== null`, { timeout: 20000 });
    const state = await app.invoke("test_main_window_state");
    assert.deepEqual(state, { ok: true, value: { exists: true, visible: true } });
    // The new process started: the copy kept of the program it replaced is gone.
    assert.ok(!existsSync(join(program, "..", ".tarnel.previous")));
    await sleep(500);
    assert.equal(app.stderr().split(READY).length - 1, 2, "one window, one page, after the restart");
  });
});
