/**
 * What the start page starts beside loading the application bundle: the
 * stored theme applied, the library's first calls sent and the faces of the
 * first screen asked for. Run while the bundle is still fetched and read,
 * their answers are in by the time it renders. The bundle does the same
 * itself (each part once), for when this could not be had.
 */
import { startLibraryEarly } from "./library/early";
import { applyInitialTheme, loadStartFonts } from "./ui/initial-theme";

export function startEarly(): void {
  const library = startLibraryEarly();
  applyInitialTheme();
  loadStartFonts(library.state?.active !== undefined);
}
