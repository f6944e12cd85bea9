/**
 * Calls and events over one message port, both ways: the page and the sync
 * worker each answer the other's calls. A call's failure crosses as its
 * message, thrown again on the calling side as an `Error` with that text.
 */

import { messageOf } from "../platform/errors";

/** What both ends of a channel look like: a worker, its global scope, or a `MessagePort`. */
export interface ChannelPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

type Wire =
  | { kind: "call"; id: number; method: string; args: unknown[] }
  | { kind: "reply"; id: number; ok: true; value: unknown }
  | { kind: "reply"; id: number; ok: false; message: string }
  | { kind: "event"; name: string; args: unknown[] };

export type Handlers = Record<string, (...args: never[]) => unknown>;

export interface Channel {
  call<T = unknown>(method: string, ...args: unknown[]): Promise<T>;
  emit(name: string, ...args: unknown[]): void;
  /** Rejects every call still waiting with `message`; later calls reject at once. */
  close(message: string): void;
}

/**
 * `handlers` answers calls from the other end; `events` hears its events.
 * Calls and events are handled in the order they arrive.
 */
export function openChannel(port: ChannelPort, handlers: Handlers, events: Handlers = {}): Channel {
  let nextId = 1;
  let closed: string | undefined;
  const waiting = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  const send = (wire: Wire) => {
    if (closed === undefined) port.postMessage(wire);
  };

  port.onmessage = (event: MessageEvent) => {
    const wire = event.data as Wire;
    if (wire.kind === "reply") {
      const entry = waiting.get(wire.id);
      if (!entry) return;
      waiting.delete(wire.id);
      if (wire.ok) entry.resolve(wire.value);
      else entry.reject(new Error(wire.message));
    } else if (wire.kind === "call") {
      const handler = handlers[wire.method] as ((...args: unknown[]) => unknown) | undefined;
      Promise.resolve()
        .then(() => {
          if (!handler) throw new Error(`No such call: ${wire.method}`);
          return handler(...wire.args);
        })
        .then(
          (value) => send({ kind: "reply", id: wire.id, ok: true, value }),
          (error: unknown) => send({ kind: "reply", id: wire.id, ok: false, message: messageOf(error) }),
        );
    } else if (wire.kind === "event") {
      (events[wire.name] as ((...args: unknown[]) => void) | undefined)?.(...wire.args);
    }
  };

  return {
    call<T>(method: string, ...args: unknown[]) {
      if (closed !== undefined) return Promise.reject(new Error(closed));
      const id = nextId++;
      return new Promise<T>((resolve, reject) => {
        waiting.set(id, { resolve: resolve as (value: unknown) => void, reject });
        send({ kind: "call", id, method, args });
      });
    },
    emit(name, ...args) {
      send({ kind: "event", name, args });
    },
    close(message) {
      if (closed !== undefined) return;
      closed = message;
      port.onmessage = null;
      for (const entry of waiting.values()) entry.reject(new Error(message));
      waiting.clear();
    },
  };
}
