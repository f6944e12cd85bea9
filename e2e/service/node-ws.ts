/**
 * The `ws` package as Node loads it. The test runner resolves packages with
 * the browser condition, even through require, and `ws` is a stub there, so
 * the package's Node entry is loaded by its file.
 */
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const require = createRequire(import.meta.url);
const ws = require(join(dirname(require.resolve("ws/package.json")), "index.js")) as typeof import("ws");

export const { WebSocket, WebSocketServer } = ws;
