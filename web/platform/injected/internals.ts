/**
 * The page's half of the command bridge and the event bus, installed by the
 * shell into every page before the page's own scripts run (as
 * `window.__TARNEL_INTERNALS__`). The page never talks to WebKit directly: it
 * goes through `web/platform/core.ts`, which reads these internals.
 */

/** What the shell's script-message handler looks like from the page. */
export interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler = (event: ShellEvent) => void;

export interface Internals {
  /** Sends one command; resolves with its result or rejects with the bare error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for a shell event; returns the listener id. */
  listen(event: string, handler: EventHandler): number;
  unlisten(event: string, id: number): void;
  /** Called by the shell with the event name and its JSON-encoded payload. */
  dispatch(event: string, payloadJson: string): void;
  /** The local-file URL of an absolute path. */
  convertFileSrc(path: string, protocol?: string): string;
}

interface Reply {
  ok: boolean;
  result?: unknown;
  error?: unknown;
}

function parseReply(raw: unknown): Reply {
  if (typeof raw !== "string") {
    throw new Error(`bridge: reply is not text: ${String(raw)}`);
  }
  const reply = JSON.parse(raw) as Reply;
  if (typeof reply !== "object" || reply === null || typeof reply.ok !== "boolean") {
    throw new Error(`bridge: malformed reply: ${raw}`);
  }
  return reply;
}

/**
 * `key` goes in front of every request: the shell answers only requests that
 * carry its key, which lives in this closure in the top frame of our page and
 * nowhere a frame of another origin could read it.
 */
export function createInternals(handler: MessageHandler | undefined, key = ""): Internals {
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;

  return {
    async invoke(cmd, args = {}) {
      if (!handler) {
        throw "The desktop shell is not available.";
      }
      const reply = parseReply(await handler.postMessage(key + JSON.stringify({ cmd, args })));
      if (reply.ok) return reply.result ?? null;
      // Callers compare error texts exactly, so the text is passed on bare.
      throw typeof reply.error === "string" ? reply.error : JSON.stringify(reply.error);
    },

    listen(event, fn) {
      const id = nextId++;
      let forEvent = listeners.get(event);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(id, fn);
      return id;
    },

    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },

    dispatch(event, payloadJson) {
      const forEvent = listeners.get(event);
      if (!forEvent) return;
      const payload: unknown = JSON.parse(payloadJson);
      // Copy first: a handler may unlisten itself while we iterate.
      for (const [id, fn] of [...forEvent]) {
        try {
          fn({ event, id, payload });
        } catch (error) {
          // One failing listener must not starve the others.
          console.error(`listener for ${event} failed`, error);
        }
      }
    },

    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
  };
}

declare global {
  interface Window {
    __TARNEL_INTERNALS__?: Internals;
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}
