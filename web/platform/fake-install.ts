// Page tests inject this in place of the shell: the fake answers commands and
// is reachable as `window.__tarnelFakeShell` so a test can add handlers and
// emit events.
import { installFakeShell, type FakeShell } from "./fake";

declare global {
  interface Window {
    __tarnelFakeShell?: FakeShell;
  }
}

const shell = installFakeShell();
shell.handle("frontend_ready", () => []);
shell.handle("take_pending_open_files", () => []);
shell.handle("set_tray_state", () => null);
shell.handle("confirm_quit", () => null);
shell.handle("keychain_get", () => null);
window.__tarnelFakeShell = shell;
