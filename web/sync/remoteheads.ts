/**
 * What the service holds of a document: the heads it last reported for one
 * storage id, and whether they cover this device's changes. The session's
 * pending state and the upload's waves read this one record: the handle's
 * sync info and its "remote-heads" events.
 */
import * as A from "@automerge/automerge";
import { decodeHeads, type UrlHeads } from "@automerge/automerge-repo";

/** The little of a document handle the record reads. */
export interface RemoteHeadsHandle {
  heads(): UrlHeads;
  doc(): unknown;
  getSyncInfo(storageId: never): { lastHeads: UrlHeads } | undefined;
  on(event: "remote-heads", listener: (payload: { storageId: string; heads: UrlHeads }) => void): unknown;
  off(event: "remote-heads", listener: (payload: { storageId: string; heads: UrlHeads }) => void): unknown;
  on(event: "heads-changed", listener: () => void): unknown;
  off(event: "heads-changed", listener: () => void): unknown;
}

/** True when every local head lies in the history reachable from the remote heads. */
export function headsContained(doc: A.Doc<unknown>, remoteHeads: readonly string[], localHeads: readonly string[]): boolean {
  // The usual answer needs no history walk: the server reports the very heads awaited.
  const remote = new Set(remoteHeads);
  if (localHeads.every((head) => remote.has(head))) return true;
  try {
    // What the remote heads do not reach, by the changes' metadata alone: decoding
    // every change of a document with thousands of them took the page for a second.
    const known = remoteHeads.filter((head) => A.hasHeads(doc, [head]));
    const beyond = new Set(A.getChangesMetaSince(doc, known).map((change) => change.hash));
    return localHeads.every((head) => A.hasHeads(doc, [head]) && !beyond.has(head));
  } catch {
    return false;
  }
}

export function remoteHeadsContain(doc: A.Doc<unknown>, remote: UrlHeads, local: UrlHeads): boolean {
  try {
    return headsContained(doc, decodeHeads(remote), decodeHeads(local));
  } catch {
    return false;
  }
}

/** The service's heads of documents, as one storage id reports them. */
export interface RemoteHeads {
  /** The heads the service last reported for the document, if any. */
  last(handle: RemoteHeadsHandle): UrlHeads | undefined;
  /** Whether `remote` covers `local` in the document's history. */
  hold(handle: RemoteHeadsHandle, remote: UrlHeads | undefined, local: UrlHeads): boolean;
  /**
   * Calls `onHeads` with every later report for this storage id, and with the
   * last report again whenever the document's own heads change; the function
   * returned stops it.
   */
  watch(handle: RemoteHeadsHandle, onHeads: (remote: UrlHeads) => void): () => void;
}

export function remoteHeadsOf(storageId: string): RemoteHeads {
  return {
    last: (handle) => handle.getSyncInfo(storageId as never)?.lastHeads,
    hold: (handle, remote, local) => remote !== undefined && remoteHeadsContain(handle.doc() as never, remote, local),
    watch(handle, onHeads) {
      const listener = (payload: { storageId: string; heads: UrlHeads }) => {
        if (payload.storageId === storageId) onHeads(payload.heads);
      };
      // The service can name its heads before it sends their changes (its
      // first message of a connection, before it knows what this device
      // holds). Until the document holds those changes it cannot tell what
      // they cover, and nothing is reported again when they arrive (the
      // service's heads did not change), so the last report is judged again
      // whenever the document's heads move.
      const onDocHeads = () => {
        const last = handle.getSyncInfo(storageId as never)?.lastHeads;
        if (last !== undefined) onHeads(last);
      };
      handle.on("remote-heads", listener);
      handle.on("heads-changed", onDocHeads);
      return () => {
        handle.off("remote-heads", listener);
        handle.off("heads-changed", onDocHeads);
      };
    },
  };
}

/**
 * Resolves once the document holds every change of the heads the service
 * reports for it (its first answer after the document is asked for), or
 * after `patienceMs` whatever it holds. A start that plans from this
 * device's stored copy before the service's answer has arrived would take
 * changes made elsewhere meanwhile (a note deleted or moved there) for
 * older than this device's own edits of those notes.
 */
export function untilHoldsServerHeads(
  handle: RemoteHeadsHandle,
  remoteHeads: RemoteHeads,
  patienceMs: number,
): Promise<void> {
  return new Promise((resolve) => {
    const holds = () => {
      const reported = remoteHeads.last(handle);
      if (reported === undefined) return false;
      try {
        return A.hasHeads(handle.doc() as A.Doc<unknown>, decodeHeads(reported));
      } catch {
        return false;
      }
    };
    let stopWatching = () => undefined as void;
    const check = () => {
      if (holds()) finish();
    };
    const timer = setTimeout(() => finish(), patienceMs);
    function finish(): void {
      clearTimeout(timer);
      stopWatching();
      resolve();
    }
    stopWatching = remoteHeads.watch(handle, check);
    check();
  });
}
