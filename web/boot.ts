// The start page's boot script. It shares only the shell interface with the
// application bundle, which it loads on its own.
import "./boot.css";
import { invoke } from "./platform/core";
import { bootDesktopApp } from "./startup";

const root = document.getElementById("root");
if (root) {
  void bootDesktopApp({
    root,
    loadApp: () => {
      const app = import("./app/app-entry");
      // Fetched beside the bundle and run before it: see early.ts.
      import("./early").then((early) => early.startEarly(), () => undefined);
      return app;
    },
    reload: () => window.location.reload(),
    quit: () => invoke("confirm_quit"),
  });
}
