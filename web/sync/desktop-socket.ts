/**
 * The sync socket port over the shell's WebSocket client: the binding the
 * app uses (tests use the `ws` client instead).
 */
import { connectWebSocket, type ShellWebSocket } from "../platform/websocket";
import type { SocketMessage, SyncSocket, SyncSocketPort } from "./socket";

type Connect = typeof connectWebSocket;

export function desktopSocketPort(connect: Connect = connectWebSocket): SyncSocketPort {
  return {
    async connect(url, headers) {
      const listeners: ((message: SocketMessage) => void)[] = [];
      // Messages that arrive before the adapter listens (the server's
      // answer may come right after the handshake).
      let early: SocketMessage[] | undefined = [];
      let closed = false;
      const socket: ShellWebSocket = await connect(url, headers, (message) => {
        if (message.type === "Close") closed = true;
        if (early) early.push(message);
        else for (const listener of listeners) listener(message);
      });
      // A send after the close, or racing it, fails in the shell; the Close
      // message already tells the repository.
      const quietly = (sent: () => Promise<void>) => {
        if (!closed) sent().catch(() => undefined);
      };
      const result: SyncSocket = {
        onMessage(listener) {
          listeners.push(listener);
          const pending = early;
          early = undefined;
          for (const message of pending ?? []) for (const each of listeners) each(message);
        },
        sendBinary: (data) => quietly(() => socket.sendBinary(data)),
        close: (code, reason) => quietly(() => socket.close(code, reason)),
      };
      return result;
    },
  };
}
