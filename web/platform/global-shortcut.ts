/**
 * The global-shortcut facility: system-wide hot keys by accelerator text
 * ("Control+Alt+KeyJ"). Each press and release of a registered hot key
 * reaches the handler given with it, as long as it stays registered.
 */
import { call } from "./call";
import { GLOBAL_SHORTCUT_EVENT, type GlobalShortcutEvent } from "./contract";
import { listen } from "./core";

export type { GlobalShortcutEvent };

const handlers = new Map<string, (event: GlobalShortcutEvent) => void>();
let listening: Promise<unknown> | undefined;

function listenOnce(): Promise<unknown> {
  listening ??= listen(GLOBAL_SHORTCUT_EVENT, ({ payload }) => handlers.get(payload.shortcut)?.(payload)).catch(
    (error: unknown) => {
      listening = undefined;
      throw error;
    },
  );
  return listening;
}

/** Registers the hot key; rejects with the shell's text when it cannot. */
export async function register(shortcut: string, handler: (event: GlobalShortcutEvent) => void): Promise<void> {
  await listenOnce();
  await call("plugin:global-shortcut|register", { shortcut });
  handlers.set(shortcut, handler);
}

export const isRegistered = (shortcut: string): Promise<boolean> =>
  call("plugin:global-shortcut|is_registered", { shortcut });

export async function unregister(shortcut: string): Promise<void> {
  handlers.delete(shortcut);
  await call("plugin:global-shortcut|unregister", { shortcut });
}
