/**
 * Sockets opened by the shell's WebSocket client: unlike the page's own
 * WebSocket they carry request headers (the sync service's bearer token).
 * Each socket's messages arrive as shell events, in order, ending with its
 * Close.
 */
import { call } from "./call";
import { WEBSOCKET_EVENT, type WebSocketMessage, type WebSocketNotice } from "./contract";
import { listen } from "./core";

export interface ShellWebSocket {
  readonly id: number;
  /** Rejects with the shell's text when the socket is no longer open. */
  send(message: WebSocketMessage): Promise<void>;
}

/**
 * Opens a socket and passes every message that arrives on it to
 * `onMessage`. Rejects with the shell's text when the socket cannot be
 * opened (refused, handshake rejected, not the service's origin).
 */
export async function connectWebSocket(
  url: string,
  headers: Record<string, string>,
  onMessage: (message: WebSocketMessage) => void,
): Promise<ShellWebSocket> {
  let id: number | undefined;
  let unlisten: (() => void) | undefined;
  const early: WebSocketNotice[] = [];
  const deliver = (notice: WebSocketNotice) => {
    if (notice.id !== id) return;
    if (notice.message.type === "Close") unlisten?.();
    onMessage(notice.message);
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
  return {
    id: socketId,
    send: async (message) => void (await call("plugin:websocket|send", { id: socketId, message })),
  };
}
