/**
 * The page's way to the desktop shell: commands (`invoke`), shell events
 * (`listen`) and local-file URLs (`convertFileSrc`). Works against the
 * internals the shell injects, or against the in-memory fake in tests.
 */
import type { ManifestEvents } from "./generated/commands";
import type { Internals, ShellEvent } from "./injected/internals";

export type { ShellEvent };

/** The events the shell sends, and their payloads, from the command manifest. */
export type ShellEventName = keyof ManifestEvents;
export type EventPayload<K extends ShellEventName> = ManifestEvents[K];

function internals(): Internals {
  const found = typeof window === "undefined" ? undefined : window.__TARNEL_INTERNALS__;
  if (!found) throw new Error("The desktop shell is not available.");
  return found;
}

/** True when the page runs inside the desktop shell (or its fake). */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__TARNEL_INTERNALS__ !== undefined;
}

/** Calls a shell command; rejects with the shell's error text. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : error);
  }
}

/**
 * Subscribes to a shell event of the manifest; resolves with the function
 * that unsubscribes. The payload has the manifest's type for the event.
 */
export async function listen<K extends ShellEventName>(
  event: K,
  handler: (event: ShellEvent<EventPayload<K>>) => void,
): Promise<() => void> {
  const bridge = internals();
  const id = bridge.listen(event, handler as (event: ShellEvent) => void);
  return () => bridge.unlisten(event, id);
}

/** The URL under which the shell serves a granted library file. */
export function convertFileSrc(path: string): string {
  return internals().convertFileSrc(path);
}
