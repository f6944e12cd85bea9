// A stand-in default application for the real-app tests: it writes what it
// was asked to open into a file, so a test can read what the app handed to
// the desktop instead of a browser or file manager opening.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * Makes the stand-in the default application for `mimeTypes` in the
 * sandbox's XDG folders (`env`, `home` from `isolatedEnv`), and returns a
 * function that lists what it was asked to open so far.
 */
export function installFakeOpener(env, home, mimeTypes) {
  const log = join(home, "opened.txt");
  const script = join(home, "fake-opener.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const apps = join(env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "tarnel-test-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %u\nNoDisplay=true\nMimeType=${mimeTypes.map((type) => `${type};`).join("")}\n`,
  );
  writeFileSync(
    join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    `[Default Applications]\n${mimeTypes.map((type) => `${type}=tarnel-test-opener.desktop\n`).join("")}`,
  );
  return () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n") : []);
}
