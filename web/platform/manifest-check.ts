/**
 * Type-level checks that the page's contract is the command manifest's
 * (config/commands.json, turned into `generated/commands.ts` by the code
 * generation): every facility command and shell command with the same
 * arguments and result, and no event the shell does not send. A disagreement fails the
 * type check with the names that differ. Nothing here runs.
 */
import type {
  BatchCommands,
  DRAG_DROP_EVENT,
  DragDropEvent,
  FacilityCommands,
  FS_WATCH_EVENT,
  GLOBAL_SHORTCUT_EVENT,
  PhysicalPosition,
  PhysicalSize,
  UPDATER_DOWNLOAD_EVENT,
  UpdaterDownloadEvent,
  UpdaterDownloadNotice,
  WatchNotice,
  WebSocketMessage,
  WebSocketNotice,
  WEBSOCKET_EVENT,
  WINDOW_RESIZED_EVENT,
} from "./contract";
import type {
  ManifestBatchCommands,
  ManifestEvents,
  ManifestFacilityCommands,
  ManifestShellCommands,
  PayloadShapes,
} from "./generated/commands";
import type { SHELL_EVENTS, ShellCommands } from "./shell";

type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
// Same keys (an optional argument left out of one side counts) and
// mutually assignable values.
type SameShape<A, B> = Same<keyof A, keyof B> extends true ? Same<A, B> : false;

type Command = { args: unknown; result: unknown };
/** The names whose arguments or result differ, or that one side lacks. */
type Disagreeing<Page, Manifest> = {
  [K in keyof Page | keyof Manifest]: K extends keyof Page
    ? K extends keyof Manifest
      ? Page[K] extends Command
        ? Manifest[K] extends Command
          ? SameShape<Page[K]["args"], Manifest[K]["args"]> extends true
            ? Same<Page[K]["result"], Manifest[K]["result"]> extends true
              ? never
              : K
            : K
          : K
        : K
      : K
    : K;
}[keyof Page | keyof Manifest];

type Agrees<Names> = [Names] extends [never] ? true : Names;

export const facilityCommandsAgree: Agrees<Disagreeing<FacilityCommands, ManifestFacilityCommands>> = true;
export const batchCommandsAgree: Agrees<Disagreeing<BatchCommands, ManifestBatchCommands>> = true;
export const shellCommandsAgree: Agrees<Disagreeing<ShellCommands, ManifestShellCommands>> = true;

type PageEvents =
  | (typeof SHELL_EVENTS)[keyof typeof SHELL_EVENTS]
  | typeof FS_WATCH_EVENT
  | typeof DRAG_DROP_EVENT
  | typeof WINDOW_RESIZED_EVENT
  | typeof GLOBAL_SHORTCUT_EVENT
  | typeof WEBSOCKET_EVENT
  | typeof UPDATER_DOWNLOAD_EVENT;
// The page listens only to events the shell sends (it may leave some alone).
type EventsDisagreeing = Exclude<PageEvents, keyof ManifestEvents>;
export const eventsAgree: Agrees<EventsDisagreeing> = true;

// The shapes the shell checks the events' payloads against are the page's.
type ShapesDisagreeing = {
  WatchNotice: Same<PayloadShapes["WatchNotice"], WatchNotice>;
  PhysicalPosition: Same<PayloadShapes["PhysicalPosition"], PhysicalPosition>;
  PhysicalSize: Same<PayloadShapes["PhysicalSize"], PhysicalSize>;
  DragDropEvent: Same<PayloadShapes["DragDropEvent"], DragDropEvent>;
  WebSocketNotice: Same<PayloadShapes["WebSocketNotice"], WebSocketNotice>;
  WebSocketMessage: Same<PayloadShapes["WebSocketMessage"], WebSocketMessage>;
  UpdaterDownloadNotice: Same<PayloadShapes["UpdaterDownloadNotice"], UpdaterDownloadNotice>;
  UpdaterDownloadEvent: Same<PayloadShapes["UpdaterDownloadEvent"], UpdaterDownloadEvent>;
};
export const payloadShapesAgree: Agrees<
  { [K in keyof ShapesDisagreeing]: ShapesDisagreeing[K] extends true ? never : K }[keyof ShapesDisagreeing]
> = true;
