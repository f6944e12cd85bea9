// The start page's boot script. It shares only the shell interface and the
// start page's first work (early.ts) with the application bundle, which it
// loads on its own.
import "./boot.css";
import { invoke } from "./platform/core";
import { startEarly } from "./early";
import { closeEarlyScreen } from "./app/editor";
import { bootDesktopApp } from "./startup";

const root = document.getElementById("root");
/**
 * How long the bundle waits at most for the first screen drawn here: run
 * meanwhile, its code would hold that screen's paint up (a slow read must
 * not hold up the rest of the start, though).
 */
const EARLY_SCREEN_WAIT_MS = 250;

if (root) {
  let early: Promise<void>;
  try {
    early = startEarly(root);
  } catch (error) {
    console.error("Tarnel could not start its first screen early.", error);
    early = Promise.resolve();
  }
  const waited = Promise.race([early, new Promise<void>((resolve) => setTimeout(resolve, EARLY_SCREEN_WAIT_MS))]);
  void bootDesktopApp({
    root,
    loadApp: () => waited.then(() => import("./app/app-entry")),
    reload: () => window.location.reload(),
    quit: () => invoke("confirm_quit"),
    onFailure: closeEarlyScreen,
  });
}
