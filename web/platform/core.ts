/**
 * The page's way to the desktop shell: commands (`invoke`), shell events
 * (`listen`) and local-file URLs (`convertFileSrc`). Works against the
 * internals the shell injects, or against the in-memory fake in tests.
 */
import type { Internals, ShellEvent } from "./injected/internals";

export type { ShellEvent };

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

/** Subscribes to a shell event; resolves with the function that unsubscribes. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => void> {
  const bridge = internals();
  const id = bridge.listen(event, handler as (event: ShellEvent) => void);
  return () => bridge.unlisten(event, id);
}

/** The URL under which the shell serves a granted library file. */
export function convertFileSrc(path: string): string {
  return internals().convertFileSrc(path);
}
