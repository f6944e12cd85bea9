/**
 * The window facility for the main window (shapes in `contract.ts`): theme,
 * visibility, focus, placement on the current monitor, and resize events.
 * Results are physical pixels; `setSize` and `setPosition` take logical ones.
 */
import { call } from "./call";
import type { Monitor, PhysicalPosition, PhysicalSize, Theme } from "./contract";
import { WINDOW_RESIZED_EVENT } from "./contract";
import { listen } from "./core";

export type { Monitor, PhysicalPosition, PhysicalSize, Theme };

const none = {} as Record<string, never>;

export const theme = (): Promise<Theme> => call("plugin:window|theme", none);
/** "light" or "dark"; null follows the system again. */
export async function setTheme(value: Theme | null): Promise<void> {
  await call("plugin:window|set_theme", { theme: value });
}

export async function show(): Promise<void> {
  await call("plugin:window|show", none);
}
export async function hide(): Promise<void> {
  await call("plugin:window|hide", none);
}
export async function unminimize(): Promise<void> {
  await call("plugin:window|unminimize", none);
}
export async function setFocus(): Promise<void> {
  await call("plugin:window|set_focus", none);
}
export async function maximize(): Promise<void> {
  await call("plugin:window|maximize", none);
}
export async function unmaximize(): Promise<void> {
  await call("plugin:window|unmaximize", none);
}

export const isMaximized = (): Promise<boolean> => call("plugin:window|is_maximized", none);
export const isFullscreen = (): Promise<boolean> => call("plugin:window|is_fullscreen", none);
export const isMinimized = (): Promise<boolean> => call("plugin:window|is_minimized", none);
export const isVisible = (): Promise<boolean> => call("plugin:window|is_visible", none);
export const isFocused = (): Promise<boolean> => call("plugin:window|is_focused", none);
export const title = (): Promise<string> => call("plugin:window|title", none);
export const scaleFactor = (): Promise<number> => call("plugin:window|scale_factor", none);
export const innerSize = (): Promise<PhysicalSize> => call("plugin:window|inner_size", none);
export const outerSize = (): Promise<PhysicalSize> => call("plugin:window|outer_size", none);
export const innerPosition = (): Promise<PhysicalPosition> => call("plugin:window|inner_position", none);
export const outerPosition = (): Promise<PhysicalPosition> => call("plugin:window|outer_position", none);

/** Resizes the window's content to `width` × `height` logical pixels. */
export async function setSize(width: number, height: number): Promise<void> {
  await call("plugin:window|set_size", { width, height });
}
/** Moves the window to (`x`, `y`) in logical pixels. */
export async function setPosition(x: number, y: number): Promise<void> {
  await call("plugin:window|set_position", { x, y });
}

/** The monitor the window is on, or null when the platform knows none. */
export const currentMonitor = (): Promise<Monitor | null> => call("plugin:window|current_monitor", none);
export const primaryMonitor = (): Promise<Monitor | null> => call("plugin:window|primary_monitor", none);
export const availableMonitors = (): Promise<Monitor[]> => call("plugin:window|available_monitors", none);

/** Calls `handler` with the new inner size whenever the window is resized; resolves with the unsubscribe. */
export function onResized(handler: (size: PhysicalSize) => void): Promise<() => void> {
  return listen(WINDOW_RESIZED_EVENT, ({ payload }) => handler(payload));
}
