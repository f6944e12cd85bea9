// The real-app harness's own time limits: a WebDriver call nobody answers
// and a helper process that will not end turn into prompt failures and
// clean-ups instead of a test run that waits for ever.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { endProcess } from "../lib/app-process.mjs";
import { request } from "../lib/http.mjs";

describe("the real-app harness", () => {
  it("fails a WebDriver call that gets no answer, naming the call and its script", async () => {
    const held = [];
    const server = createServer((req, res) => held.push(res));
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const base = `http://127.0.0.1:${server.address().port}`;
      const started = Date.now();
      await assert.rejects(
        request(base, "POST", "/session/1/execute/sync", { script: "return  document.title", args: [] }, 300),
        { message: "POST /session/1/execute/sync had no answer in 0.3 s: return document.title" },
      );
      assert.ok(Date.now() - started < 5000);
    } finally {
      server.closeAllConnections();
      server.close();
    }
  });

  it("ends a process that ignores SIGTERM, and one that ended by a signal before", async () => {
    const stubborn = spawn(process.execPath, ["-e", "process.on('SIGTERM', () => {}); console.log('up'); setInterval(() => {}, 1000)"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    await new Promise((resolve) => stubborn.stdout.once("data", resolve));
    await endProcess(stubborn, { graceMs: 300 });
    assert.equal(stubborn.signalCode, "SIGKILL");

    const killed = spawn(process.execPath, ["-e", "setInterval(() => {}, 1000)"], { stdio: "ignore" });
    killed.kill("SIGKILL");
    await new Promise((resolve) => killed.once("exit", resolve));
    await endProcess(killed);
    assert.equal(killed.signalCode, "SIGKILL");
  });
});
