// The shell's WebSocket client as the page's sync socket uses it, in the
// real app against an echo server on loopback: the round trip of a small
// binary message (a sync message for one keystroke) and of a 1 MiB one (a
// document's first sync), each beside the engine's own WebSocket echoing the
// same bytes through the same server in the same run, and beside one bridge
// round trip. Prints figures, asserts nothing.
import { WebSocketServer } from "ws";
import { join } from "node:path";
import { launchApp } from "../e2e/lib/app-process.mjs";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { pageBundle } from "../e2e/lib/page-bundle.mjs";

const inPage = `
  const [url, done] = arguments;
  const internals = window.__TARNEL_INTERNALS__;
  const invoke = (cmd, args) => internals.invoke(cmd, args);
  const payload = (size) => Uint8Array.from({ length: size }, (_, i) => (i * 31) & 255);
  (async () => {
    // The shell's socket through the page's wrapper: one message out, its
    // echo back as an event, decoded to bytes.
    let waiting;
    const socket = await window.__tarnelSocket.connectWebSocket(url, { Authorization: "Bearer bench" }, (message) => {
      if (message.type === "Binary" && waiting) waiting(message.data.length);
    });
    const viaShell = async (bytes) => {
      const echoed = new Promise((resolve) => (waiting = resolve));
      await socket.sendBinary(bytes);
      return echoed;
    };
    // The engine's own socket, for comparison.
    const native = new WebSocket(url);
    native.binaryType = "arraybuffer";
    await new Promise((resolve, reject) => { native.onopen = resolve; native.onerror = reject; });
    let nativeWaiting;
    native.onmessage = (event) => nativeWaiting(event.data.byteLength);
    const viaEngine = (bytes) => {
      const echoed = new Promise((resolve) => (nativeWaiting = resolve));
      native.send(bytes);
      return echoed;
    };
    const time = async (rounds, fn) => {
      for (let i = 0; i < Math.min(20, rounds); i++) await fn();
      const t = performance.now();
      for (let i = 0; i < rounds; i++) await fn();
      return ((performance.now() - t) * 1000) / rounds;
    };
    const small = payload(100);
    const large = payload(1 << 20);
    const out = {
      bridgeUs: await time(500, () => invoke("plugin:app|version", {})),
      smallShellUs: await time(500, () => viaShell(small)),
      smallEngineUs: await time(500, () => viaEngine(small)),
      largeShellUs: await time(10, () => viaShell(large)),
      largeEngineUs: await time(10, () => viaEngine(large)),
    };
    native.close();
    await socket.close();
    return out;
  })().then(done, (e) => done({ error: String(e) }));
`;

const server = new WebSocketServer({ host: "127.0.0.1", port: 0, maxPayload: 64 * 1024 * 1024 });
server.on("connection", (socket) => socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary })));
await new Promise((resolve) => server.once("listening", resolve));
const url = `ws://127.0.0.1:${server.address().port}/sync/bench`;

const sandbox = isolatedEnv();
let app;
try {
  app = await launchApp({ binary: appBinary, env: { ...sandbox.env, TARNEL_TEST_HOOKS: "1" }, home: sandbox.home });
  await app.waitFor("return document.documentElement.dataset.tarnelMounted === 'true'");
  await app.execute(await pageBundle(join(repoRoot, "web/platform/websocket.ts"), "__tarnelSocket"));
  const r = await app.executeAsync(inPage, url);
  if (r.error) throw new Error(r.error);
  const f = (x) => x.toFixed(1);
  console.log(`sync socket: bridge round trip (app|version) ${f(r.bridgeUs)} µs`);
  console.log(
    `sync socket: 100 B echo through the shell ${f(r.smallShellUs)} µs, through the engine's WebSocket ${f(r.smallEngineUs)} µs`,
  );
  console.log(
    `sync socket: 1 MiB echo through the shell ${f(r.largeShellUs / 1000)} ms, through the engine's WebSocket ${f(r.largeEngineUs / 1000)} ms`,
  );
} finally {
  await app?.stop();
  sandbox.cleanup();
  server.close();
}
