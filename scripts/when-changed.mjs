// Runs a build step only when its inputs changed since it last succeeded.
//
//   node scripts/when-changed.mjs <step> --inputs <file|folder>… \
//        --outputs <file|folder>… -- <command> [args…]
//
// The inputs' fingerprint (every file's path, size and modification time,
// folders walked recursively, generated folders and tests left out) is kept
// in build/stamps/<step> after the command succeeds. The command runs again
// when the fingerprint differs (a file added, removed, edited or touched),
// when an output is missing, or when the command itself changed. A failed
// command leaves the old stamp removed, so the next run tries again.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");

// Never inputs: what the steps write themselves, and tests, which no build
// step reads.
const SKIPPED_DIRS = new Set(["node_modules", "generated"]);
const SKIPPED_FILE = /\.test\.tsx?$/;

function parse(argv) {
  const [step, ...rest] = argv;
  const split = rest.indexOf("--");
  if (!step || split < 0 || split === rest.length - 1) {
    throw new Error("usage: when-changed.mjs <step> --inputs … --outputs … -- <command> [args…]");
  }
  const lists = { inputs: [], outputs: [] };
  let current = null;
  for (const arg of rest.slice(0, split)) {
    if (arg === "--inputs" || arg === "--outputs") current = lists[arg.slice(2)];
    else if (current) current.push(arg);
    else throw new Error(`when-changed: unexpected argument ${arg}`);
  }
  return { step, ...lists, command: rest.slice(split + 1) };
}

function walk(path, lines) {
  let info;
  try {
    info = lstatSync(path);
  } catch (error) {
    if (error.code === "ENOENT") {
      lines.push(`missing ${path}`);
      return;
    }
    throw error;
  }
  if (info.isDirectory()) {
    for (const name of readdirSync(path).sort()) {
      if (SKIPPED_DIRS.has(name)) continue;
      if (SKIPPED_FILE.test(name)) continue;
      walk(join(path, name), lines);
    }
    return;
  }
  lines.push(`${path}\t${info.size}\t${info.mtimeMs}`);
}

function fingerprint(inputs, command) {
  const lines = [JSON.stringify(command)];
  for (const input of inputs) walk(input, lines);
  return createHash("sha256").update(lines.join("\n")).digest("hex");
}

function main() {
  const { step, inputs, outputs, command } = parse(process.argv.slice(2));
  process.chdir(root);
  const stamp = join("build", "stamps", step);
  const before = fingerprint(inputs, command);
  const current = existsSync(stamp) ? readFileSync(stamp, "utf8") : "";
  if (current === before && outputs.every((output) => existsSync(output))) {
    console.log(`${step}: up to date`);
    return 0;
  }
  rmSync(stamp, { force: true });
  const run = spawnSync(command[0], command.slice(1), { stdio: "inherit" });
  if (run.error) throw run.error;
  if (run.status !== 0) return run.status ?? 1;
  mkdirSync(dirname(stamp), { recursive: true });
  // The fingerprint from before the command: an input edited while it ran
  // makes the next run build again.
  writeFileSync(stamp, before);
  return 0;
}

process.exitCode = main();
