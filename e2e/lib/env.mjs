// Throw-away home and XDG folders for one run of the real app.
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const repoRoot = resolve(import.meta.dirname, "../..");
export const appBinary = process.env.TARNEL_BINARY ?? join(repoRoot, "build/cmake/tarnel");

export function isolatedEnv() {
  const home = mkdtempSync(join(tmpdir(), "tarnel-app-"));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const env = { ...process.env, ...dirs, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" };
  return { env, home, cleanup: () => rmSync(home, { recursive: true, force: true }) };
}
