/**
 * The screens and dialogs no start shows (`later-screens.ts`) come in a
 * chunk of their own: fetched once the start has shown the reopened note,
 * or at once when one of them is asked for before that, so it never
 * competes with the first frame. When the chunk cannot be had, the screen
 * asked for is reported in the person's words (its owner closes it) and
 * asking again fetches it again; nothing else depends on it.
 */
import { createEffect, createSignal, onCleanup, Show, type JSX } from "solid-js";

export type LaterScreens = typeof import("./later-screens");

let chunk: Promise<LaterScreens> | undefined;
const [loaded, setLoaded] = createSignal<LaterScreens>();

/** The chunk, fetched once; a failed fetch is tried again by the next caller. */
export function loadLaterScreens(): Promise<LaterScreens> {
  chunk ??= import("./later-screens").then(
    (screens) => {
      setLoaded(() => screens);
      return screens;
    },
    (error: unknown) => {
      chunk = undefined;
      throw error;
    },
  );
  return chunk;
}

/** Fetches the chunk ahead of need; a failure then is reported only when a screen is asked for. */
export function preloadLaterScreens(): void {
  loadLaterScreens().catch(() => undefined);
}

/**
 * Renders `children` with the chunk once it is there. While `needed` (the
 * default: mounted only when shown) it is fetched now and a failure goes to
 * `onFailed`; otherwise it waits for the preload.
 */
export function Later(props: { needed?: boolean; onFailed?: (error: unknown) => void; children: (screens: LaterScreens) => JSX.Element }) {
  let disposed = false;
  onCleanup(() => (disposed = true));
  createEffect(() => {
    if (loaded() || props.needed === false) return;
    loadLaterScreens().catch((error: unknown) => {
      if (!disposed) props.onFailed?.(error);
    });
  });
  return <Show when={loaded()}>{(screens) => props.children(screens())}</Show>;
}
