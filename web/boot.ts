// The start page's boot script. It shares only the shell interface and the
// start page's first work (early.ts) with the application bundle, which it
// loads on its own.
import "./boot.css";
import { invoke } from "./platform/core";
import { startEarly } from "./early";
import { closeEarlyScreen } from "./app/editor";
import { bootDesktopApp } from "./startup";

const root = document.getElementById("root");
if (root) {
  // Before the bundle is asked for: its fetch and run would hold up the library's first calls.
  try {
    startEarly(root);
  } catch (error) {
    console.error("Tarnel could not start its first screen early.", error);
  }
  void bootDesktopApp({
    root,
    loadApp: () => import("./app/app-entry"),
    reload: () => window.location.reload(),
    quit: () => invoke("confirm_quit"),
    onFailure: closeEarlyScreen,
  });
}
