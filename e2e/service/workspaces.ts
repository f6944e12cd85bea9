/**
 * The stand-in's workspaces: one Automerge Repo per workspace behind its own
 * `ws` server (no listening socket of its own: upgrades are handed to it),
 * with file-system storage in a temporary folder unless the stand-in runs
 * ephemeral. The index document lists the notes; each note is a document.
 */
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import type { IncomingMessage } from "node:http";
import { join } from "node:path";
import type { Duplex } from "node:stream";
import * as A from "@automerge/automerge";
import {
  generateAutomergeUrl,
  parseAutomergeUrl,
  Repo,
  type AutomergeUrl,
  type Chunk,
  type DocHandle,
  type StorageAdapterInterface,
  type StorageKey,
} from "@automerge/automerge-repo";
import { NodeWSServerAdapter } from "@automerge/automerge-repo-network-websocket";
import { NodeFSStorageAdapter } from "@automerge/automerge-repo-storage-nodefs";
import type { WebSocket, WebSocketServer as WebSocketServerType } from "ws";
import { WebSocketServer } from "./node-ws";

export interface IndexEntry {
  relativePath: string;
  deletedAt?: number;
}

export interface IndexDoc {
  notes: Record<string, IndexEntry>;
}

export interface NoteDoc {
  markdown: string;
  file: { id: string; relativePath: string; deletedAt?: number };
}

export interface WorkspaceRecord {
  id: string;
  name: string;
  ownerId: string;
  members: Set<string>;
  indexDocUrl: AutomergeUrl;
}

/**
 * File-system storage that goes quiet once closed: the repository still
 * saves in the background after its shutdown, when the folder is gone.
 *
 * Ranges are answered from an index of the keys saved per document: the
 * file-system adapter's own answer filters every key it ever cached, once
 * per document loaded, which made a workspace of 10,000 notes take the
 * service minutes. The folder is new and only this adapter writes to it, so
 * the index knows every key.
 */
class ClosableStorage implements StorageAdapterInterface {
  private readonly inner: NodeFSStorageAdapter;
  private readonly keysByDoc = new Map<string, Map<string, StorageKey>>();
  closed = false;

  constructor(readonly dir: string) {
    this.inner = new NodeFSStorageAdapter(dir);
  }

  load(key: StorageKey): Promise<Uint8Array | undefined> {
    return this.closed ? Promise.resolve(undefined) : this.inner.load(key);
  }

  save(key: StorageKey, data: Uint8Array): Promise<void> {
    if (this.closed) return Promise.resolve();
    this.remember(key);
    return this.inner.save(key, data).catch((error: unknown) => this.unlessClosed(error));
  }

  /** A save that was under way when the folder went away is not an error. */
  private unlessClosed(error: unknown): void {
    if (!this.closed) throw error;
  }

  remove(key: StorageKey): Promise<void> {
    if (this.closed) return Promise.resolve();
    this.keysByDoc.get(key[0] ?? "")?.delete(key.join("\0"));
    return this.inner.remove(key);
  }

  async loadRange(prefix: StorageKey): Promise<Chunk[]> {
    if (this.closed) return [];
    const chunks = await Promise.all(this.keysIn(prefix).map(async (key) => ({ key, data: await this.inner.load(key) })));
    return chunks.filter((chunk) => chunk.data !== undefined);
  }

  async removeRange(prefix: StorageKey): Promise<void> {
    if (this.closed) return;
    await Promise.all(this.keysIn(prefix).map((key) => this.remove(key)));
  }

  private remember(key: StorageKey): void {
    const doc = key[0] ?? "";
    let keys = this.keysByDoc.get(doc);
    if (!keys) this.keysByDoc.set(doc, (keys = new Map()));
    keys.set(key.join("\0"), key);
  }

  private keysIn(prefix: StorageKey): StorageKey[] {
    const docs = prefix.length === 0 ? [...this.keysByDoc.values()] : [this.keysByDoc.get(prefix[0]!) ?? new Map()];
    return docs.flatMap((keys) => [...keys.values()]).filter((key) => prefix.every((part, n) => key[n] === part));
  }
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}

export interface SyncSocket {
  socket: WebSocket;
  workspaceId: string;
  deviceId: string;
}

/**
 * The repository connects its network adapter only once it has read (or
 * written) its storage id, and the adapter starts hearing the socket server
 * then: a socket handed over before would be left unheard, its join never
 * answered. `listening` tells when sockets may be handed over.
 */
class ListeningServerAdapter extends NodeWSServerAdapter {
  private heard!: () => void;
  readonly listening = new Promise<void>((resolve) => (this.heard = resolve));

  override connect(...args: Parameters<NodeWSServerAdapter["connect"]>): void {
    super.connect(...args);
    this.heard();
  }
}

/** One workspace's repository, socket server and the sockets it holds. */
export class WorkspaceHub {
  readonly repo: Repo;
  readonly wss: WebSocketServerType;
  readonly sockets = new Set<SyncSocket>();
  readonly index: DocHandle<IndexDoc>;
  joins = 0;
  private readonly listening: Promise<void>;
  /** Upgrades waiting for the repository to listen, dropped if the hub shuts down first. */
  private readonly waiting = new Set<Duplex>();
  private readonly heldBack = new Map<string, Uint8Array>();
  private readonly storage: ClosableStorage | undefined;

  constructor(ephemeral: boolean, onJoin: () => void) {
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });
    const network = new ListeningServerAdapter(this.wss as never);
    this.listening = network.listening;
    network.on("peer-candidate", () => {
      this.joins += 1;
      onJoin();
    });
    this.storage = ephemeral ? undefined : new ClosableStorage(mkdtempSync(join(tmpdir(), "tarnel-standin-repo-")));
    this.repo = new Repo({
      network: [network],
      storage: this.storage,
      // Documents go only to peers that ask for them by URL.
      sharePolicy: async () => false,
    });
    this.index = this.repo.create<IndexDoc>({ notes: {} });
  }

  createNote(relativePath: string, markdown: string): AutomergeUrl {
    const handle = this.repo.create<NoteDoc>({ markdown, file: { id: relativePath, relativePath } });
    this.index.change((doc) => {
      doc.notes[handle.url] = { relativePath };
    });
    return handle.url;
  }

  /**
   * Lists a note in the index while its document stays back until
   * `deliverNote`, as when another device's index change reaches the service
   * before the note's own document.
   */
  listNoteAhead(relativePath: string, markdown: string): AutomergeUrl {
    const url = generateAutomergeUrl();
    this.heldBack.set(url, A.save(A.from({ markdown, file: { id: relativePath, relativePath } })));
    this.index.change((doc) => {
      doc.notes[url] = { relativePath };
    });
    return url;
  }

  deliverNote(docId: string): void {
    const binary = this.heldBack.get(docId);
    if (!binary) throw new Error(`No note ${docId} is held back`);
    this.heldBack.delete(docId);
    this.repo.import(binary, { docId: parseAutomergeUrl(docId as AutomergeUrl).documentId });
  }

  listRawEntry(key: string, relativePath: string): void {
    this.index.change((doc) => {
      doc.notes[key] = { relativePath };
    });
  }

  async editNote(docId: string, markdown: string | ((current: string) => string)): Promise<void> {
    const handle = await this.repo.find<NoteDoc>(docId as AutomergeUrl);
    handle.change((doc) => A.updateText(doc, ["markdown"], typeof markdown === "string" ? markdown : markdown(doc.markdown ?? "")));
  }

  renameNote(docId: string, relativePath: string): Promise<void> {
    return this.changeEntry(docId, (entry) => {
      entry.relativePath = relativePath;
    });
  }

  tombstoneNote(docId: string, deletedAt: number): Promise<void> {
    return this.changeEntry(docId, (entry) => {
      entry.deletedAt = deletedAt;
    });
  }

  /** The same change to the note's index entry and to its document's `file`, as the app makes them. */
  private async changeEntry(docId: string, change: (entry: IndexEntry) => void): Promise<void> {
    const handle = await this.repo.find<NoteDoc>(docId as AutomergeUrl);
    this.index.change((doc) => {
      const entry = doc.notes[docId];
      if (entry) change(entry);
    });
    handle.change((doc) => change(doc.file));
  }

  hasNote(docId: string): boolean {
    return Object.hasOwn(this.index.doc().notes, docId);
  }

  /** Every listed note with its text, in index order. Notes whose document cannot be loaded are left out. */
  async notes(): Promise<{ docId: string; entry: IndexEntry; markdown: string | undefined }[]> {
    const entries = Object.entries(this.index.doc().notes);
    return Promise.all(
      entries.map(async ([docId, entry]) => {
        try {
          const handle = await this.repo.find<NoteDoc>(docId as AutomergeUrl);
          return { docId, entry: { ...entry }, markdown: handle.doc().markdown };
        } catch {
          return { docId, entry: { ...entry }, markdown: undefined };
        }
      }),
    );
  }

  /** Closes sockets with a close frame; resolves when they are closed, or after a second, dropping the rest. */
  closeSockets(code: number, reason: string, which: (socket: SyncSocket) => boolean = () => true): Promise<void> {
    const closing = [...this.sockets].filter(which);
    const closed = closing.map(
      ({ socket }) =>
        new Promise<void>((resolve) => {
          if (socket.readyState === socket.CLOSED) resolve();
          else socket.once("close", () => resolve());
        }),
    );
    for (const entry of closing) entry.socket.close(code, reason);
    return Promise.race([Promise.all(closed).then(() => undefined), delay(1000)]).then(() => {
      for (const entry of closing) entry.socket.terminate();
    });
  }

  /**
   * Completes a socket's upgrade once the repository listens: the client
   * sends its join as soon as the upgrade is answered. A hub shut down
   * meanwhile drops the socket; `proceed` may refuse it then too.
   */
  upgrade(req: IncomingMessage, socket: Duplex, head: Buffer, proceed: () => boolean, admitted: (ws: WebSocket) => void): void {
    this.waiting.add(socket);
    void this.listening.then(() => {
      if (!this.waiting.delete(socket) || !proceed()) return;
      this.wss.handleUpgrade(req, socket, head, admitted);
    });
  }

  terminateSockets(): void {
    for (const entry of this.sockets) entry.socket.terminate();
  }

  async shutdown(): Promise<void> {
    for (const socket of this.waiting) socket.destroy();
    this.waiting.clear();
    this.terminateSockets();
    // A socket refused with a close frame is no entry of `sockets`, and the
    // server's close waits for every socket it upgraded.
    for (const client of this.wss.clients) client.terminate();
    await new Promise<void>((resolve) => this.wss.close(() => resolve()));
    // A note some client asked for that never arrived has a handle that is not
    // ready, and the repository's shutdown fails on it; the rest is written first.
    const ready = Object.values(this.repo.handles).filter((handle) => handle.isReady());
    await this.repo.flush(ready.map((handle) => handle.documentId));
    await this.repo.shutdown().catch(() => undefined);
    if (this.storage) {
      this.storage.closed = true;
      rmSync(this.storage.dir, { recursive: true, force: true });
    }
  }
}
