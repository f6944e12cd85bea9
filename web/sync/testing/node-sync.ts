/**
 * Node stand-ins of the shell's sync facilities, for tests on loopback: a
 * WebSocket port over the `ws` client and a store port over a real folder.
 */
import * as fs from "node:fs/promises";
import { WebSocket } from "../../../e2e/service/node-ws";
import type { SocketMessage, SyncSocket, SyncSocketPort } from "../socket";
import type { StorePort } from "../storage";

export interface CountingSocketPort extends SyncSocketPort {
  /** URLs and headers of every attempt, in order. */
  attempts: { url: string; headers: Record<string, string> }[];
}

/** `delayMs`: every message from the service reaches the app that much later, in order (a slow network). */
export function nodeSocketPort({ delayMs = 0 }: { delayMs?: number } = {}): CountingSocketPort {
  const attempts: CountingSocketPort["attempts"] = [];
  return {
    attempts,
    connect(url, headers) {
      attempts.push({ url, headers });
      return new Promise<SyncSocket>((resolve, reject) => {
        const ws = new WebSocket(url, { headers });
        ws.binaryType = "nodebuffer";
        const listeners: ((message: SocketMessage) => void)[] = [];
        const deliver = (message: SocketMessage) => listeners.forEach((listener) => listener(message));
        const emit = (message: SocketMessage) => (delayMs > 0 ? void setTimeout(() => deliver(message), delayMs) : deliver(message));
        let open = false;
        ws.on("error", (error: Error) => {
          if (!open) reject(error);
        });
        ws.on("open", () => {
          open = true;
          resolve({
            onMessage: (listener) => void listeners.push(listener),
            sendBinary: (data) => {
              if (ws.readyState === WebSocket.OPEN) ws.send(data);
            },
            close: (code = 1000, reason) => {
              if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(code, reason);
            },
          });
        });
        ws.on("message", (data: Buffer, isBinary: boolean) => {
          if (isBinary) emit({ type: "Binary", data: new Uint8Array(data.buffer, data.byteOffset, data.byteLength) });
          else emit({ type: "Text", data: data.toString("utf8") });
        });
        ws.on("close", (code: number, reason: Buffer) => {
          if (open) emit({ type: "Close", data: { code, reason: reason.toString("utf8") } });
        });
      });
    },
  };
}

export function nodeStorePort(appDataDir: string): StorePort {
  return {
    appDataDir: async () => appDataDir,
    mkdir: async (path, options) => void (await fs.mkdir(path, options)),
    exists: (path) =>
      fs.access(path).then(
        () => true,
        () => false,
      ),
    stat: async (path) => {
      const info = await fs.stat(path);
      return { isFile: info.isFile(), isDirectory: info.isDirectory() };
    },
    readDir: async (path) =>
      (await fs.readdir(path, { withFileTypes: true })).map((entry) => ({
        name: entry.name,
        isFile: entry.isFile(),
        isDirectory: entry.isDirectory(),
        isSymlink: entry.isSymbolicLink(),
      })),
    readFile: async (path) => new Uint8Array(await fs.readFile(path)),
    writeFile: (path, data) => fs.writeFile(path, data),
    remove: (path) => fs.rm(path),
  };
}
