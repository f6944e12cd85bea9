/**
 * The repository's network adapter over one WebSocket of the platform: CBOR
 * binary frames both ways, the join/peer handshake, and the server's storage
 * identity as it announces it. The socket itself is behind `SyncSocketPort`,
 * which the shell's WebSocket facility implements (and, in tests, `ws`).
 */
import { cbor, NetworkAdapter, type Message, type PeerId, type PeerMetadata } from "@automerge/automerge-repo";
import type { CloseFrame } from "./errors";
import { SLICE_BUDGET_MS } from "./slices";

const MAX_FRAMES_PER_SLICE = 256;

export type SocketMessage =
  | { type: "Binary"; data: Uint8Array | number[] }
  | { type: "Text"; data: string }
  | { type: "Close"; data?: CloseFrame | null }
  | { type: "Ping" }
  | { type: "Pong" };

/** One open socket. `close` is a normal close unless a code is given. */
export interface SyncSocket {
  onMessage(listener: (message: SocketMessage) => void): void;
  sendBinary(data: Uint8Array): void;
  close(code?: number, reason?: string): void;
}

/** Opens sockets; rejects with the platform's text when the socket cannot be opened. */
export interface SyncSocketPort {
  connect(url: string, headers: Record<string, string>): Promise<SyncSocket>;
}

interface DecodedMessage {
  type?: string;
  senderId?: PeerId;
  peerMetadata?: PeerMetadata & { storageId?: string };
  data?: Uint8Array;
}

export class SyncSocketAdapter extends NetworkAdapter {
  #ready = false;
  #resolveReady!: () => void;
  readonly #whenReady = new Promise<void>((resolve) => (this.#resolveReady = resolve));
  #serverPeerId: PeerId | undefined;
  #remoteStorageId: string | undefined;
  #closeFrame: CloseFrame | undefined;
  #closed = false;
  #inbox: SocketMessage[] = [];
  #next = 0;
  #scheduled = false;
  #sliceStarted = Number.NEGATIVE_INFINITY;
  #handled = 0;
  #inBurst = false;
  #lastFrameEnd = Number.NEGATIVE_INFINITY;
  #perSlice = 8;

  /**
   * `sliceMs`: how long one slice of a burst runs before the event loop gets
   * a turn. The page's main thread needs it short; in the sync worker a short
   * one only throttles the sync.
   */
  constructor(
    private readonly socket: SyncSocket,
    private readonly sliceMs = SLICE_BUDGET_MS,
  ) {
    super();
    socket.onMessage((message) => this.#enqueue(message));
  }

  get closeFrame(): CloseFrame | undefined {
    return this.#closeFrame;
  }

  get remoteStorageId(): string | undefined {
    return this.#remoteStorageId;
  }

  get closed(): boolean {
    return this.#closed;
  }

  isReady(): boolean {
    return this.#ready;
  }

  whenReady(): Promise<void> {
    return this.#whenReady;
  }

  connect(peerId: PeerId, peerMetadata?: PeerMetadata): void {
    this.peerId = peerId;
    this.peerMetadata = peerMetadata ?? {};
    this.#encodeAndSend({
      type: "join",
      senderId: peerId,
      peerMetadata: this.peerMetadata,
      supportedProtocolVersions: ["1"],
    });
  }

  send(message: Message): void {
    if ("data" in message && message.data instanceof Uint8Array && message.data.byteLength === 0) return;
    this.#encodeAndSend(message);
  }

  disconnect(): void {
    this.socket.close(1000);
  }

  #encodeAndSend(message: unknown): void {
    if (this.#closed) return;
    this.socket.sendBinary(new Uint8Array(cbor.encode(message)));
  }

  /**
   * Frames that arrive together (thousands during a first sync) are handled a
   * slice at a time, in order, the Close last of all: the page's main thread
   * is never held for long by one burst. The repository does most of a
   * frame's work in promise callbacks right after the slice, so a slice's
   * true cost shows only when the next one starts: the number of frames per
   * slice follows it.
   */
  #enqueue(message: SocketMessage): void {
    this.#inbox.push(message);
    if (!this.#scheduled) this.#drain(false);
  }

  #drain(resumed: boolean): void {
    const now = performance.now();
    if (resumed) {
      this.#scheduled = false;
      const cost = now - this.#sliceStarted;
      if (cost > this.sliceMs) this.#perSlice = Math.max(1, Math.floor(this.#perSlice / 2));
      else if (cost < this.sliceMs / 2) this.#perSlice = Math.min(MAX_FRAMES_PER_SLICE, this.#perSlice * 2);
    }
    // A frame opens a slice only after a quiet spell, and never inside a burst (the
    // socket hands frames on one call at a time, with no turn of the event loop
    // between): other frames count towards the slice that is open, however long
    // each took, since a burst of slow frames is the one that most needs to yield.
    // Both rules: the shell's socket hands each frame on in a script call of its
    // own, so a turn of the event loop alone does not mean the page was idle.
    if (resumed || (!this.#inBurst && now - this.#lastFrameEnd >= this.sliceMs)) {
      this.#sliceStarted = now;
      this.#handled = 0;
    }
    if (!this.#inBurst) {
      this.#inBurst = true;
      queueMicrotask(() => (this.#inBurst = false));
    }
    while (this.#next < this.#inbox.length) {
      if (this.#handled >= this.#perSlice || performance.now() - this.#sliceStarted >= this.sliceMs) {
        this.#scheduled = true;
        setTimeout(() => this.#drain(true), 0);
        return;
      }
      const message = this.#inbox[this.#next]!;
      this.#next += 1;
      this.#handled += 1;
      this.#receive(message);
      this.#lastFrameEnd = performance.now();
    }
    this.#inbox = [];
    this.#next = 0;
  }

  #receive(message: SocketMessage): void {
    if (message.type === "Close") {
      if (this.#closed) return;
      this.#closed = true;
      this.#closeFrame = message.data ?? {};
      if (this.#serverPeerId) this.emit("peer-disconnected", { peerId: this.#serverPeerId });
      this.emit("close");
      return;
    }
    if (message.type !== "Binary" || this.#closed) return;
    let decoded: DecodedMessage;
    try {
      const bytes = message.data instanceof Uint8Array ? message.data : Uint8Array.from(message.data);
      decoded = cbor.decode<DecodedMessage>(bytes);
    } catch {
      // A frame that is not CBOR is the server's fault; the session goes on.
      return;
    }
    if (!decoded || typeof decoded !== "object") return;
    if (decoded.type === "peer") {
      this.#serverPeerId = decoded.senderId;
      this.#remoteStorageId = typeof decoded.peerMetadata?.storageId === "string" ? decoded.peerMetadata.storageId : undefined;
      if (!this.#ready) {
        this.#ready = true;
        this.#resolveReady();
      }
      this.emit("peer-candidate", { peerId: decoded.senderId as PeerId, peerMetadata: decoded.peerMetadata ?? {} });
      return;
    }
    if (decoded.type === "error") return;
    this.emit("message", decoded as unknown as Message);
  }
}
