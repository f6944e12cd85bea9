/**
 * The reopened note's first screen as the start page draws it, while the
 * application bundle is still fetched and run: the workspace's frame (the
 * top bar, the library's column, the status bar, empty) with the note's
 * leading blocks (`createFirstScreen`) in the note column, built with the
 * workspace's own elements and classes, so the application's style sheet
 * (linked by the start page) lays them out where the workspace will.
 *
 * The editor surface of the reopened note takes the first screen over
 * (`takeEarlyFirstScreen`): its element, and with it what was clicked and
 * typed on it, moves into the surface in the same task in which the frame
 * goes, so no frame is painted between the two. Whatever the application
 * does instead (another note, none, a failure) ends it with
 * `closeEarlyScreen`; so does an application that is ready to render before
 * the note was read, which then draws its first screen itself.
 */
import { createFirstScreen, type FirstScreen } from "../../editor/firstscreen";
import { startMark } from "../workspace";

interface DrawnScreen {
  readonly text: string;
  readonly screen: FirstScreen;
  readonly frame: HTMLElement;
  /** Settles once the frame holding it was painted, or soon after when no frame comes (a hidden window). */
  readonly shown: Promise<void>;
}

let closed = false;
let taken = false;
let drawn: DrawnScreen | undefined;

/** How long the frame is waited for when none comes: a hidden window is given no frames. */
const FRAME_WAIT_MS = 100;

function element(doc: Document, tag: string, className: string): HTMLElement {
  const made = doc.createElement(tag);
  made.className = className;
  return made;
}

function framePainted(): Promise<void> {
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, FRAME_WAIT_MS);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() => {
      startMark("early-screen-painted");
      setTimeout(() => {
        clearTimeout(limit);
        resolve();
      });
    });
  });
}

/**
 * Draws the first screen of the note whose file text is `text` over `root`
 * once `facesLoaded` has settled, unless one was drawn or the start page's
 * part is over by then, or the text begins with nothing a first screen
 * draws (known at once). Settles once the drawing was painted (or soon
 * after, when no frame comes), or once it is known that nothing is drawn.
 */
export async function drawEarlyScreen(
  root: HTMLElement,
  text: string,
  facesLoaded: Promise<unknown>,
  doc: Document = document,
): Promise<void> {
  if (closed || drawn) return;
  // Made before the faces are in, it keeps the keys from now on.
  const screen = createFirstScreen(text, doc);
  if (!screen) return;
  await facesLoaded;
  if (closed || drawn) {
    screen.release();
    return;
  }
  const frame = element(doc, "div", "tarnel-early-screen");
  const shell = element(doc, "div", "app-shell");
  const workspace = element(doc, "div", "workspace");
  const pane = element(doc, "div", "document-pane");
  const canvas = element(doc, "div", "editor-canvas");
  const editor = element(doc, "div", "tarnel-editor");
  editor.append(screen.element);
  canvas.append(editor);
  pane.append(canvas, element(doc, "div", "statusbar"));
  workspace.append(element(doc, "div", "sidebar"), pane);
  shell.append(element(doc, "div", "topbar"), workspace);
  frame.append(shell);
  // After the application's root, whose elements of the same classes then come first in the document.
  root.after(frame);
  startMark("early-screen");
  drawn = { text, screen, frame, shown: framePainted() };
  await drawn.shown;
}

/**
 * Settles once a drawn early screen has been painted; when none was drawn,
 * at once, and none will be drawn from then on: the application draws the
 * note's first screen itself.
 */
export function earlyScreenShown(): Promise<void> {
  if (drawn) return drawn.shown;
  closed = true;
  return Promise.resolve();
}

/**
 * The early screen's first screen when it was drawn from `text` (the note's
 * text as the editor opens it), once: the caller puts its element in its
 * own place in this task. The frame goes with `closeEarlyScreen`.
 */
export function takeEarlyFirstScreen(text: string): FirstScreen | undefined {
  const early = drawn;
  if (closed || taken || !early || early.text !== text) return undefined;
  taken = true;
  return early.screen;
}

/**
 * Ends the start page's part: nothing is drawn from now on, and a drawn
 * frame goes once the running task is done (the surface that took its first
 * screen has put it in place by then); a first screen nobody took stops
 * keeping keys.
 */
export function closeEarlyScreen(): void {
  const early = drawn;
  closed = true;
  if (!early) return;
  drawn = undefined;
  if (!taken) early.screen.release();
  queueMicrotask(() => early.frame.remove());
}
