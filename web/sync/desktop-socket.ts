/**
 * The sync socket port over the shell's WebSocket client: the binding the
 * app uses (tests use the `ws` client instead).
 */
import type { WebSocketMessage } from "../platform/contract";
import { connectWebSocket, type ShellWebSocket } from "../platform/websocket";
import type { SocketMessage, SyncSocket, SyncSocketPort } from "./socket";

type Connect = typeof connectWebSocket;

function toSocketMessage(message: WebSocketMessage): SocketMessage {
  if (message.type !== "Close") return message;
  const frame = message.data;
  return { type: "Close", data: frame ? { code: frame.code, reason: frame.reason } : null };
}

export function desktopSocketPort(connect: Connect = connectWebSocket): SyncSocketPort {
  return {
    async connect(url, headers) {
      const listeners: ((message: SocketMessage) => void)[] = [];
      // Messages that arrive before the adapter listens (the server's
      // answer may come right after the handshake).
      let early: SocketMessage[] | undefined = [];
      let closed = false;
      const socket: ShellWebSocket = await connect(url, headers, (raw) => {
        const message = toSocketMessage(raw);
        if (message.type === "Close") closed = true;
        if (early) early.push(message);
        else for (const listener of listeners) listener(message);
      });
      // A send after the close, or racing it, fails in the shell; the Close
      // message already tells the repository.
      const send = (message: WebSocketMessage) => {
        if (!closed) socket.send(message).catch(() => undefined);
      };
      const result: SyncSocket = {
        onMessage(listener) {
          listeners.push(listener);
          const pending = early;
          early = undefined;
          for (const message of pending ?? []) for (const each of listeners) each(message);
        },
        sendBinary: (data) => send({ type: "Binary", data: Array.from(data) }),
        close: (code = 1000, reason) => send({ type: "Close", data: reason ? { code, reason } : { code } }),
      };
      return result;
    },
  };
}
