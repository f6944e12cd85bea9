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

/** Sends one body to the shell's bridge path on the page scheme; resolves with the reply text. */
export type PostBody = (body: Uint8Array<ArrayBuffer>) => Promise<unknown>;

/**
 * The command whose text may go as the body of a request on the page
 * scheme: a save sends the whole note each time, and a body reaches the
 * shell as UTF-8 bytes, where a message's text is converted, escaped,
 * copied and parsed on the way.
 */
export const TEXT_BODY_COMMAND = "plugin:fs|write_text_file";

/**
 * From how many UTF-16 units a text goes as a body: a body costs a little
 * more per call than a message and a lot less per character.
 */
export const TEXT_BODY_THRESHOLD = 32 * 1024;

/**
 * The refusal of a text to save that holds a lone UTF-16 surrogate: UTF-8
 * has no form for one, so a body would carry U+FFFD in its place and a
 * message would not parse. Nothing is sent either way.
 */
export const UNPAIRED_SURROGATE_ERROR =
  "The text holds a broken character (an unpaired UTF-16 surrogate) that a file cannot hold: nothing was written.";

// With the "u" flag a pair is one code point; only a lone half matches.
const LONE_SURROGATE = /\p{Surrogate}/u;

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
 * nowhere a frame of another origin could read it. With `post`, saves go
 * through it; without, everything goes through `handler`.
 */
export function createInternals(handler: MessageHandler | undefined, key = "", post?: PostBody): Internals {
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;
  const encoder = new TextEncoder();

  return {
    async invoke(cmd, args = {}) {
      if (!handler) {
        throw "The desktop shell is not available.";
      }
      let raw: unknown;
      if (cmd === TEXT_BODY_COMMAND && typeof args.data === "string" && LONE_SURROGATE.test(args.data)) {
        throw UNPAIRED_SURROGATE_ERROR;
      }
      if (post && cmd === TEXT_BODY_COMMAND && typeof args.data === "string" && args.data.length >= TEXT_BODY_THRESHOLD) {
        // The request, then a newline (a JSON text holds none), then the text.
        const { data, ...rest } = args;
        const head = key + JSON.stringify({ cmd, args: rest }) + "\n";
        // Three bytes at most for each UTF-16 unit.
        const body = new Uint8Array(3 * (head.length + data.length));
        const { written } = encoder.encodeInto(head, body);
        const text = encoder.encodeInto(data, body.subarray(written));
        raw = await post(body.subarray(0, written + text.written));
      } else {
        raw = await handler.postMessage(key + JSON.stringify({ cmd, args }));
      }
      const reply = parseReply(raw);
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
