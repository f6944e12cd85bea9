/**
 * Window placement for global-shortcut pairs: maximised, a half of the
 * monitor's work area, centred, or a top-fit column whose height follows the
 * open note's content until the user resizes the window. Works only through
 * the window facility, loaded on first use; one follow at a time for the
 * whole page.
 */
import type { WindowPosition } from "./shortcuts";
import type { Monitor, PhysicalSize } from "../../platform/contract";
import * as windowFacility from "../../platform/window";
import appConfig from "../../../config/app.json";

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What placement needs of the window facility (`../platform/window`). */
export interface WindowModule {
  currentMonitor(): Promise<Monitor | null>;
  scaleFactor(): Promise<number>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  setPosition(x: number, y: number): Promise<void>;
  setSize(width: number, height: number): Promise<void>;
  onResized(handler: (size: PhysicalSize) => void): Promise<() => void>;
}

/** The monitor's work area in logical pixels, with stand-ins for what the platform leaves out. */
export function monitorWorkArea(monitor: Partial<Monitor>): WindowBounds {
  const scale = monitor.scaleFactor !== undefined && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const area = monitor.workArea;
  return {
    x: (area?.position?.x ?? monitor.position?.x ?? 0) / scale,
    y: (area?.position?.y ?? monitor.position?.y ?? 0) / scale,
    width: (area?.size?.width ?? monitor.size?.width ?? 1280) / scale,
    height: (area?.size?.height ?? monitor.size?.height ?? 800) / scale,
  };
}

const DEFAULT_CONTENT_HEIGHT = 360;
const CONTENT_PADDING = 72;
const MIN_FIT_HEIGHT = 200;
const MAX_COLUMN_WIDTH = 800;
const TOP_FIT_MARGIN = 24;
const REAPPLY_DELAY_MS = 100;
/** A resize within this many logical pixels of the size last set is the application's own. */
const OWN_RESIZE_SLACK = 2;

/** A window size in logical pixels. */
export interface WindowSize {
  width: number;
  height: number;
}

const mainWindow = appConfig.windows.find((entry) => entry.label === "main");
/** The main window cannot be made smaller than this: a smaller size set leaves it at this size. */
export const mainWindowMinimum: WindowSize = { width: mainWindow?.minWidth ?? 0, height: mainWindow?.minHeight ?? 0 };

export function fittedHeight(area: WindowBounds, element?: Pick<HTMLElement, "scrollHeight">): number {
  const content = element ? element.scrollHeight : DEFAULT_CONTENT_HEIGHT;
  return Math.max(MIN_FIT_HEIGHT, Math.min(Math.ceil(content + CONTENT_PADDING), 0.8 * area.height));
}

function topFitIn(area: WindowBounds, element?: Pick<HTMLElement, "scrollHeight">): WindowBounds {
  const width = Math.min(MAX_COLUMN_WIDTH, area.width);
  return {
    x: area.x + (area.width - width) / 2,
    y: area.y + TOP_FIT_MARGIN,
    width,
    height: fittedHeight(area, element),
  };
}

/** The bounds of each position other than fullscreen within a work area. */
export function positionBounds(
  position: Exclude<WindowPosition, "fullscreen">,
  area: WindowBounds,
  element?: Pick<HTMLElement, "scrollHeight">,
): WindowBounds {
  const half = area.width / 2;
  switch (position) {
    case "left-half":
      return { x: area.x, y: area.y, width: half, height: area.height };
    case "right-half":
      return { x: area.x + half, y: area.y, width: half, height: area.height };
    case "centered": {
      const width = Math.min(MAX_COLUMN_WIDTH, area.width);
      const height = 0.8 * area.height;
      return { x: area.x + (area.width - width) / 2, y: area.y + (area.height - height) / 2, width, height };
    }
    case "top-fit":
      return topFitIn(area, element);
  }
}

export interface WindowPlacement {
  topFitBounds(element?: HTMLElement): Promise<WindowBounds>;
  setWindowBounds(bounds: WindowBounds): Promise<void>;
  applyWindowPosition(position: WindowPosition): Promise<void>;
  followEditorHeight(element: HTMLElement): Promise<void>;
  stopFollowingEditorHeight(): void;
}

export function createWindowPlacement(
  loadWindowModule: () => Promise<WindowModule>,
  minimumSize: WindowSize = mainWindowMinimum,
): WindowPlacement {
  let loaded: Promise<WindowModule> | undefined;
  const windowModule = () => (loaded ??= loadWindowModule());

  let followTarget: HTMLElement | undefined;
  let followObserver: ResizeObserver | undefined;
  let stopResizeListener: (() => void) | undefined;
  let followTimer: ReturnType<typeof setTimeout> | undefined;
  let lastSetSize: WindowSize | undefined;
  // Counts follows, so the listener of one that was stopped while it was being set up is removed.
  let followGeneration = 0;

  async function currentArea(win: WindowModule): Promise<WindowBounds> {
    const monitor = await win.currentMonitor();
    if (!monitor) throw new Error("No current monitor.");
    return monitorWorkArea(monitor);
  }

  async function topFitBounds(element?: HTMLElement): Promise<WindowBounds> {
    return topFitIn(await currentArea(await windowModule()), element);
  }

  async function setWindowBounds(bounds: WindowBounds): Promise<void> {
    const size = { width: Math.round(bounds.width), height: Math.round(bounds.height) };
    // Set before the calls: the resize they cause must be recognised as ours.
    lastSetSize = size;
    const win = await windowModule();
    await win.setPosition(Math.round(bounds.x), Math.round(bounds.y));
    await win.setSize(size.width, size.height);
  }

  function stopFollowingEditorHeight(): void {
    followGeneration += 1;
    followObserver?.disconnect();
    followObserver = undefined;
    stopResizeListener?.();
    stopResizeListener = undefined;
    followTarget = undefined;
    lastSetSize = undefined;
    if (followTimer !== undefined) clearTimeout(followTimer);
    followTimer = undefined;
  }

  async function applyWindowPosition(position: WindowPosition): Promise<void> {
    const win = await windowModule();
    if (position === "fullscreen") {
      stopFollowingEditorHeight();
      await win.maximize();
      return;
    }
    await win.unmaximize();
    const area = await currentArea(win);
    await setWindowBounds(positionBounds(position, area, followTarget));
  }

  async function followEditorHeight(element: HTMLElement): Promise<void> {
    // The resize of a placement made just before (a top-fit pair places the
    // window, then follows) may arrive after the listener below is in place:
    // it is still the application's own.
    const placed = lastSetSize;
    stopFollowingEditorHeight();
    lastSetSize = placed;
    const generation = followGeneration;
    followTarget = element;
    const reapply = () => {
      if (followTimer !== undefined) clearTimeout(followTimer);
      followTimer = setTimeout(() => {
        followTimer = undefined;
        topFitBounds(followTarget)
          .then((bounds) => (generation === followGeneration ? setWindowBounds(bounds) : undefined))
          .catch(() => undefined);
      }, REAPPLY_DELAY_MS);
    };
    if (typeof ResizeObserver !== "undefined") {
      followObserver = new ResizeObserver(() => reapply());
      followObserver.observe(element);
    }
    reapply();

    const win = await windowModule();
    const scale = await win.scaleFactor().catch(() => 1);
    const unlisten = await win.onResized((size) => {
      if (generation !== followGeneration) return;
      const logical = { width: size.width / (scale > 0 ? scale : 1), height: size.height / (scale > 0 ? scale : 1) };
      // A size set below the window's minimum gives the minimum.
      const taken = lastSetSize && {
        width: Math.max(lastSetSize.width, minimumSize.width),
        height: Math.max(lastSetSize.height, minimumSize.height),
      };
      const own =
        taken !== undefined &&
        Math.abs(logical.width - taken.width) <= OWN_RESIZE_SLACK &&
        Math.abs(logical.height - taken.height) <= OWN_RESIZE_SLACK;
      if (!own) stopFollowingEditorHeight();
    });
    if (generation === followGeneration) stopResizeListener = unlisten;
    else unlisten();
  }

  return { topFitBounds, setWindowBounds, applyWindowPosition, followEditorHeight, stopFollowingEditorHeight };
}

/** The page's one placement, on the shell's window facility. */
export const windowPlacement: WindowPlacement = createWindowPlacement(async () => windowFacility);
