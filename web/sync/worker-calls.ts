/**
 * What the page and the sync worker say to each other, apart from the engine:
 * the page's side imports only this, so the page never loads the sync engine
 * (Automerge and its WebAssembly, several megabytes started on the page's
 * thread) that runs in the worker.
 */
import type { LibrarySource } from "../library/state";

/** What the page tells the worker to start a session. */
export interface WorkerSyncStart {
  source: LibrarySource;
  baseUrl: string;
  workspaceId: string;
}

/** A path's materialised entry, or null where the map no longer has the document. */
export type MapChange = [docId: string, entry: { path: string; hash: string } | null];

/** A readNotes answer as it crosses: an error as its message. */
export type ReadAnswer = string | { error: string };

export const ADAPTER_CALLS = ["stat", "listNotes", "readNote", "readNotes", "writeNote", "renameNote", "deleteNote", "removeEmptyFolder"] as const;
export const STORE_CALLS = ["appDataDir", "mkdir", "exists", "stat", "readDir", "readFile", "writeFile", "remove"] as const;
export const MAP_PORT_CALLS = ["appDataDir", "exists", "readTextFile", "mkdir", "writeTextFile"] as const;
