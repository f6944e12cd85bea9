/**
 * Sockets opened by the shell's WebSocket client: unlike the page's own
 * WebSocket they carry request headers (the sync service's bearer token).
 * Each socket's messages arrive as shell events, in order, ending with its
 * Close; binary data crosses the bridge as base64 and reaches the caller as
 * bytes.
 */
import { bytesFromBase64, bytesToBase64 } from "./bytes";
import { call } from "./call";
import { WEBSOCKET_EVENT, type WebSocketCloseFrame, type WebSocketNotice } from "./contract";
import { listen } from "./core";

export type ShellSocketMessage =
  | { type: "Text"; data: string }
  | { type: "Binary"; data: Uint8Array }
  | { type: "Close"; data: WebSocketCloseFrame | null };

export interface ShellWebSocket {
  readonly id: number;
  /** Reject with the shell's text when the socket is no longer open. */
  sendText(text: string): Promise<void>;
  sendBinary(bytes: Uint8Array): Promise<void>;
  /** A normal close (1000) unless a code of 3000-4999 is given. */
  close(code?: number, reason?: string): Promise<void>;
}

function decode(message: WebSocketNotice["message"]): ShellSocketMessage {
  switch (message.type) {
    case "Binary":
      return { type: "Binary", data: bytesFromBase64(message.data) };
    case "Close": {
      const frame = message.data;
      return { type: "Close", data: frame ? { code: frame.code ?? 1005, reason: frame.reason ?? "" } : null };
    }
    default:
      return message;
  }
}

/**
 * Opens a socket and passes every message that arrives on it to
 * `onMessage`. Rejects with the shell's text when the socket cannot be
 * opened (refused, handshake rejected, not the service's origin).
 */
export async function connectWebSocket(
  url: string,
  headers: Record<string, string>,
  onMessage: (message: ShellSocketMessage) => void,
): Promise<ShellWebSocket> {
  let id: number | undefined;
  let unlisten: (() => void) | undefined;
  const early: WebSocketNotice[] = [];
  const deliver = (notice: WebSocketNotice) => {
    if (notice.id !== id) return;
    if (notice.message.type === "Close") unlisten?.();
    onMessage(decode(notice.message));
  };
  // Listen first: the server may speak before the answer to "connect" arrives.
  unlisten = await listen<WebSocketNotice>(WEBSOCKET_EVENT, ({ payload }) => {
    if (id === undefined) early.push(payload);
    else deliver(payload);
  });
  try {
    id = await call("plugin:websocket|connect", { url, headers });
  } catch (error) {
    unlisten();
    throw error;
  }
  for (const notice of early) deliver(notice);
  const socketId = id;
  const send = async (message: WebSocketNotice["message"]) =>
    void (await call("plugin:websocket|send", { id: socketId, message }));
  return {
    id: socketId,
    sendText: (text) => send({ type: "Text", data: text }),
    sendBinary: (bytes) => send({ type: "Binary", data: bytesToBase64(bytes) }),
    close: (code = 1000, reason) => send({ type: "Close", data: reason ? { code, reason } : { code } }),
  };
}
