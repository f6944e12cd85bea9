// The start page's boot script. It shares only the shell interface with the
// application bundle, which it loads on its own.
import "./boot.css";
import { invoke } from "./platform/core";
import { bootDesktopApp } from "./startup";

const root = document.getElementById("root");
if (root) {
  void bootDesktopApp({
    root,
    loadApp: () => import("./app/app-entry"),
    reload: () => window.location.reload(),
    quit: () => invoke("confirm_quit"),
  });
}
