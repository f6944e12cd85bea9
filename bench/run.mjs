// `make bench`: prints figures, asserts nothing.
//  - start-up: exec of the app to its page's first report to the shell
//    ("TARNEL_FRONTEND_READY"), cold first run and warm median, beside a
//    bare WebKitGTK window (bench/bare-window.c) loading a one-line page;
//  - memory: PSS summed over the app and every process it started, after
//    5 s idle, beside the bare window's;
//  - the model and editor micro-benchmarks under bench/*.bench.ts;
//  - the platform facilities (bench/facilities.mjs);
//  - the sync socket through the shell (bench/sync-socket.mjs);
//  - the sync engine in the running app against the stand-in (bench/sync-app.mjs);
//  - opening a library of 10,000 notes (bench/library-open.mjs);
//  - the durable autosave of a note (bench/autosave.mjs);
//  - opening notes in the editor (bench/editor-open.mjs);
//  - typing and mode switches through the editor host (bench/editor-host.mjs);
//  - opening notes in the running app, visual editor and source mode (bench/app-note-open.mjs);
//  - jumps in a 1 MB note in the running app (Ctrl+End, Ctrl+Home, the scroll
//    bar, Page Down and Up, the engine's find), beside source mode (bench/app-note-jumps.mjs);
//  - long outlines (one big list) opened, Ctrl+End and typing, beside prose notes
//    of the same size (bench/app-outline-open.mjs);
//  - exec to an editable note of a 10,000-note library, and the memory
//    after it, beside the bare window (bench/app-start.mjs);
//  - exec to a reopened note's first heading painted, watched on the screen,
//    beside the bare window's line (bench/app-paint.mjs);
//  - a keystroke in the quick switcher over 10,000 notes until its list is
//    updated, beside a bare text field (bench/quick-switcher.mjs);
//  - start-up and memory beside the Linux editors people use, where they are
//    installed; `BENCH_PEERS=install make bench` installs them from Debian
//    first (bench/peers.mjs).
//  - typing in the running app, key on the X display to the letter painted,
//    in a 1 MB note beside a 2 KB one, and GNOME Text Editor typing the same
//    where installed (bench/app-keystroke.mjs);
//  - idle with the caret in a 2 KB note, CPU and screen changes, beside the
//    peers where installed (bench/app-idle.mjs);
//  - another program changing the open 1 MB note, beside a 2 KB one (bench/app-outside-change.mjs);
//  - hostile notes (deep lists and quotes, a 1 MB line, dense brackets, NUL
//    bytes, ...) opened in the running app, with the page's longest stall and
//    the memory after, each beside a plain note of the same size (bench/app-hostile.mjs);
//  - the first letter typed into a 4 MB and a 10 MB note right after opening, key to
//    the file on disk, and the memory meanwhile, beside a 2 KB note (bench/app-first-edit.mjs);
//  - 1 MB of Markdown pasted into a note, paste to shown and to the file on disk,
//    beside opening the same text as a note (bench/app-paste.mjs).
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { appBinary, isolatedEnv, repoRoot } from "../e2e/lib/env.mjs";
import { bareWindow, buildBareWindow, median, startProgram, stopProgram, treeMemory } from "./start-lib.mjs";

/** Six starts (the first cold) and the PSS of the first one after 5 s idle. */
async function measure(env, binary, marker) {
  const times = [];
  let pss = 0;
  let processes = 0;
  for (let run = 0; run < 6; run++) {
    const { child, ready } = startProgram(env, binary, marker);
    times.push(await ready);
    if (run === 0) {
      await sleep(5000);
      const tree = treeMemory(child.pid);
      processes = tree.processes.length;
      pss = tree.pss;
    }
    await stopProgram(child);
  }
  return { times, pss, processes };
}

const describeRun = ({ times, pss, processes }) =>
  `cold ${times[0].toFixed(0)} ms, warm median ${median(times.slice(1)).toFixed(0)} ms (${times.slice(1).map((t) => t.toFixed(0)).join(", ")}); ` +
  `PSS after 5 s idle ${(pss / 1024).toFixed(1)} MB over ${processes} processes`;

const sandbox = isolatedEnv();
const bareSandbox = isolatedEnv();
try {
  buildBareWindow();
  const app = await measure(sandbox.env, appBinary, "TARNEL_FRONTEND_READY");
  const bare = await measure(bareSandbox.env, bareWindow, "BARE_PAGE_LOADED");
  console.log(`startup, exec to page running: app ${describeRun(app)}`);
  console.log(`startup baseline, exec to page loaded: bare window ${describeRun(bare)}`);
  console.log(
    `app against bare window: warm start +${(median(app.times.slice(1)) - median(bare.times.slice(1))).toFixed(0)} ms, ` +
      `PSS ${(app.pss / bare.pss).toFixed(2)}x`,
  );
} finally {
  sandbox.cleanup();
  bareSandbox.cleanup();
}

const benches = readdirSync(new URL(".", import.meta.url)).filter((f) => f.endsWith(".bench.ts"));
if (benches.length > 0) {
  spawnSync("npx", ["vitest", "bench", "--run", ...benches.map((f) => `bench/${f}`)], { cwd: repoRoot, stdio: "inherit" });
}

// The platform facilities' bridge and bulk file access (bench/facilities.mjs).
spawnSync(process.execPath, ["bench/facilities.mjs"], { cwd: repoRoot, stdio: "inherit" });

// The sync socket through the shell's WebSocket client (bench/sync-socket.mjs).
spawnSync(process.execPath, ["bench/sync-socket.mjs"], { cwd: repoRoot, stdio: "inherit" });

// A first sync of 10,000 notes and one change, in the running app, with the page's longest stall (bench/sync-app.mjs).
spawnSync(process.execPath, ["bench/sync-app.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Opening a folder of 10,000 notes through the library (bench/library-open.mjs).
spawnSync(process.execPath, ["bench/library-open.mjs"], { cwd: repoRoot, stdio: "inherit" });

// One keystroke in a 150 KB note, from the editor's transaction to the file text (bench/editor-keystroke.mjs).
spawnSync(process.execPath, ["bench/editor-keystroke.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Durable autosave of a note from the page's save call to the reply (bench/autosave.mjs).
spawnSync(process.execPath, ["bench/autosave.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Opening notes of 10 KB to 1 MB in the editor (bench/editor-open.mjs).
spawnSync(process.execPath, ["bench/editor-open.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Typing into a 150 KB note and switching modes through the editor host (bench/editor-host.mjs).
spawnSync(process.execPath, ["bench/editor-host.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Opening notes from the library in the running app (bench/app-note-open.mjs).
spawnSync(process.execPath, ["bench/app-note-open.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Ctrl+End, Ctrl+Home, the scroll bar, Page Down and Up and find in a 1 MB note in the running app (bench/app-note-jumps.mjs).
spawnSync(process.execPath, ["bench/app-note-jumps.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Long outlines opened, jumped to their end and typed in, beside prose notes of the same size (bench/app-outline-open.mjs).
spawnSync(process.execPath, ["bench/app-outline-open.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Exec to the last opened note of a 10,000-note library, editable, and the memory after (bench/app-start.mjs).
spawnSync(process.execPath, ["bench/app-start.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Exec to the reopened 2 KB note's first heading painted on the screen, beside the bare window (bench/app-paint.mjs).
spawnSync(process.execPath, ["bench/app-paint.mjs"], { cwd: repoRoot, stdio: "inherit" });

// A keystroke in the quick switcher of a 10,000-note library until its list is updated (bench/quick-switcher.mjs).
spawnSync(process.execPath, ["bench/quick-switcher.mjs"], { cwd: repoRoot, stdio: "inherit" });

// Start-up and memory beside ghostwriter, GNOME Text Editor and Apostrophe where installed (bench/peers.mjs).
spawnSync(process.execPath, ["bench/peers.mjs"], { cwd: repoRoot, stdio: "inherit" });
// Typing in a 1 MB note in the running app, key to letter painted, beside a 2 KB note and GNOME Text Editor (bench/app-keystroke.mjs).
spawnSync(process.execPath, ["bench/app-keystroke.mjs"], { cwd: repoRoot, stdio: "inherit" });
// Idle with the caret in a 2 KB note, CPU and screen changes per second, beside the peers (bench/app-idle.mjs).
spawnSync(process.execPath, ["bench/app-idle.mjs"], { cwd: repoRoot, stdio: "inherit" });
// Another program changing the open 1 MB note, file written to words shown and the longest frame gap, beside a 2 KB note (bench/app-outside-change.mjs).
spawnSync(process.execPath, ["bench/app-outside-change.mjs"], { cwd: repoRoot, stdio: "inherit" });
// Hostile notes opened in the running app beside plain notes of the same size (bench/app-hostile.mjs).
spawnSync(process.execPath, ["bench/app-hostile.mjs"], { cwd: repoRoot, stdio: "inherit" });
// The first letter typed into a 4 MB and a 10 MB note right after opening, key to file on disk, and the memory meanwhile, beside a 2 KB note (bench/app-first-edit.mjs).
spawnSync(process.execPath, ["bench/app-first-edit.mjs"], { cwd: repoRoot, stdio: "inherit" });
// 1 MB of Markdown pasted into a note, beside opening the same text as a note (bench/app-paste.mjs).
spawnSync(process.execPath, ["bench/app-paste.mjs"], { cwd: repoRoot, stdio: "inherit" });
