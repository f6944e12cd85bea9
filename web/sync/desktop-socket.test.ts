import "../platform/test-window";
import { cbor, type PeerId } from "@automerge/automerge-repo";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bytesFromBase64, bytesToBase64 } from "../platform/bytes";
import { WEBSOCKET_EVENT, type WebSocketMessage } from "../platform/contract";
import { installFakeShell, type FakeShell } from "../platform/fake";
import { desktopSocketPort } from "./desktop-socket";
import { SyncSocketAdapter } from "./socket";

const URL = "wss://sync.example.org/sync/w1";
let shell: FakeShell;
let sent: { id: number; message: WebSocketMessage }[];

const peer = (storageId: string): WebSocketMessage => ({
  type: "Binary",
  data: bytesToBase64(cbor.encode({ type: "peer", senderId: "server", peerMetadata: { storageId } })),
});

beforeEach(() => {
  shell = installFakeShell();
  sent = [];
  shell.handle("plugin:websocket|send", (args) => void sent.push(args as never));
});

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

describe("the sync socket over the shell's WebSocket client", () => {
  it("hands the repository what the server said before the handshake answer, and nothing of other sockets", async () => {
    shell.handle("plugin:websocket|connect", (args) => {
      expect(args).toEqual({ url: URL, headers: { Authorization: "Bearer t" } });
      // The shell's events may overtake its answer.
      shell.emit(WEBSOCKET_EVENT, { id: 6, message: peer("someone-else") });
      shell.emit(WEBSOCKET_EVENT, { id: 7, message: peer("server-storage") });
      return 7;
    });
    const socket = await desktopSocketPort().connect(URL, { Authorization: "Bearer t" });
    const adapter = new SyncSocketAdapter(socket);
    await adapter.whenReady();
    expect(adapter.remoteStorageId).toBe("server-storage");

    adapter.connect("me" as PeerId, {});
    await settle();
    expect(sent).toHaveLength(1);
    expect(sent[0]!.id).toBe(7);
    expect(sent[0]!.message.type).toBe("Binary");
    const join = cbor.decode(bytesFromBase64((sent[0]!.message as { data: string }).data));
    expect(join).toEqual({ type: "join", senderId: "me", peerMetadata: {}, supportedProtocolVersions: ["1"] });

    shell.emit(WEBSOCKET_EVENT, { id: 7, message: { type: "Close", data: { code: 1008, reason: "token revoked" } } });
    // Frames are handed on in slices: on a busy machine the close frame's turn may come a task later.
    await vi.waitFor(() => expect(adapter.closeFrame).toEqual({ code: 1008, reason: "token revoked" }));
    // Nothing more goes to a closed socket.
    adapter.send({ type: "sync", data: new Uint8Array([1]) } as never);
    socket.close();
    await settle();
    expect(sent).toHaveLength(1);
  });

  it("closes normally, and reports a connection that ended without a close frame", async () => {
    shell.handle("plugin:websocket|connect", () => 3);
    const socket = await desktopSocketPort().connect(URL, {});
    const messages: unknown[] = [];
    socket.onMessage((message) => messages.push(message));
    socket.close();
    await settle();
    expect(sent).toEqual([{ id: 3, message: { type: "Close", data: { code: 1000 } } }]);
    shell.emit(WEBSOCKET_EVENT, { id: 3, message: { type: "Close", data: null } });
    expect(messages).toEqual([{ type: "Close", data: null }]);
  });

  it("rejects with the shell's text when the socket cannot be opened", async () => {
    await expect(desktopSocketPort().connect("wss://elsewhere.test/sync/w1", {})).rejects.toThrow(
      "Not allowed to connect to wss://elsewhere.test/sync/w1",
    );
  });
});
