/**
 * `App`: the desktop application's one component. It creates the shell
 * once, runs the start-up sequence after the first render, renders the
 * workspace, and ends everything the shell started when it is disposed.
 */
import { onCleanup, onMount } from "solid-js";
import { createAppShell } from "./app-shell";
import { AppShellLayout } from "./layout";
import { startApp } from "./startup-steps";

export function App() {
  const { app, startup } = createAppShell();
  onMount(() => void startApp(app, startup));
  onCleanup(startup.teardown);
  return <AppShellLayout app={app} />;
}
