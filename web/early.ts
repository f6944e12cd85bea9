/**
 * What the start page starts before loading the application bundle: the
 * stored theme applied, the library's first calls sent, the faces of the
 * first screen asked for and, once the reopened note is read and its faces
 * are in, the note's first screen drawn in the workspace's frame
 * (`drawEarlyScreen`). Run while the bundle is still fetched and read,
 * the answers are in by the time it renders. The bundle does the same
 * itself (each part once), for when this could not be had.
 */
import { drawEarlyScreen } from "./app/editor";
import { applyTextSize, storedTextSize } from "./app/settings";
import { startMark } from "./app/workspace";
import { startLibraryEarly } from "./library/early";
import { applyInitialTheme, editorFacesLoaded, loadStartFonts } from "./ui/initial-theme";
import { ONBOARDED_KEY, readSetting } from "./ui/settings";

/** Enough of the note's start for the faces of its first screen: the characters it may draw. */
const FACE_SAMPLE_LENGTH = 4096;

/**
 * Starts it all; settles once the reopened note's first screen has been
 * painted, or once it is known that none will be drawn here.
 */
export function startEarly(root: HTMLElement): Promise<void> {
  startMark("boot");
  const library = startLibraryEarly();
  applyInitialTheme();
  loadStartFonts(library.state?.active !== undefined);
  // The welcome screen covers the workspace until it has been passed once.
  if (!library.read || readSetting(ONBOARDED_KEY) !== "true") return Promise.resolve();
  applyTextSize(storedTextSize());
  return library.read
    .then(
      async (text) => {
        if (typeof text === "string") await drawEarlyScreen(root, text, editorFacesLoaded(text.slice(0, FACE_SAMPLE_LENGTH)));
      },
      // The library reads it again and says what went wrong.
      () => undefined,
    )
    .catch((error: unknown) => console.error("Tarnel could not draw its first screen early.", error));
}
