// Runs clang-tidy with the project's .clang-tidy over the shell's own
// sources (src/, not the tests or generated files), in parallel, and fails on
// any finding. Only translation units whose inputs changed since their last
// clean run are checked again:
//
//   node scripts/tidy.mjs [build-dir]
//
// A unit's fingerprint covers clang-tidy's version, .clang-tidy, the unit's
// compile command and every file it includes (from the build's dependency
// log: the project's own files by content, the system's by size and time).
// It is kept in <build-dir>/tidy-stamps/ only when a run found nothing, so a
// finding shows again on every run until it is mended. A unit the build has
// not compiled yet has no dependency log and is always checked.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "..");
const build = resolve(root, process.argv[2] ?? "build/cmake");
const jobs = process.env.JOBS ?? "";
const stamps = join(build, "tidy-stamps");

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: "utf8", maxBuffer: 1 << 28, ...options });
  if (result.error) throw result.error;
  return result;
}

// object file (absolute) -> the files it was built from, as ninja recorded.
function dependencyLog() {
  const deps = new Map();
  let current = null;
  for (const line of run("ninja", ["-C", build, "-t", "deps"]).stdout.split("\n")) {
    if (line.length === 0) continue;
    if (!line.startsWith(" ")) {
      const object = line.slice(0, line.indexOf(": #deps"));
      current = line.includes("(VALID)") ? [] : null;
      if (current) deps.set(resolve(build, object), current);
    } else if (current) {
      current.push(line.trim());
    }
  }
  return deps;
}

const fileHashes = new Map();
function fileFingerprint(path) {
  if (!fileHashes.has(path)) {
    let value;
    try {
      if (path.startsWith(root + "/")) {
        value = createHash("sha256").update(readFileSync(path)).digest("hex");
      } else {
        const st = statSync(path, { bigint: true });
        value = `${st.size}:${st.mtimeNs}`;
      }
    } catch {
      value = "missing";
    }
    fileHashes.set(path, value);
  }
  return fileHashes.get(path);
}

function main() {
  const database = JSON.parse(readFileSync(join(build, "compile_commands.json"), "utf8"));
  const units = database.filter((u) => u.file.startsWith(join(root, "src") + "/"));
  const version = run("clang-tidy", ["--version"]).stdout;
  const config = readFileSync(join(root, ".clang-tidy"), "utf8");
  const deps = dependencyLog();

  const due = [];
  for (const unit of units) {
    const output = / -o (\S+)/.exec(unit.command)?.[1];
    const inputs = output ? deps.get(resolve(unit.directory, output)) : undefined;
    const stamp = join(stamps, createHash("sha256").update(unit.file).digest("hex").slice(0, 32));
    let key = null;
    if (inputs) {
      const hash = createHash("sha256").update(version).update(config).update(unit.command);
      for (const input of inputs) hash.update(`${input}\0${fileFingerprint(input)}\0`);
      key = hash.digest("hex");
    }
    if (key && existsSync(stamp) && readFileSync(stamp, "utf8") === key) continue;
    due.push({ file: unit.file, stamp, key });
  }
  if (due.length === 0) {
    console.log(`clang-tidy: the shell's sources are clean (${units.length} unchanged)`);
    return;
  }

  // Each file given as an exact pattern: run-clang-tidy matches by regex.
  const patterns = due.map((u) => `^${u.file.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const args = ["-p", build, "-quiet", ...(jobs ? ["-j", jobs] : []), ...patterns];
  const result = run("run-clang-tidy", args, { cwd: root });
  const text = `${result.stdout}${result.stderr}`.replace(/\x1b\[[0-9;]*m/g, "");
  const findings = [...new Set(text.split("\n").filter((l) => /(warning|error): /.test(l)))].sort();
  if (findings.length > 0) {
    for (const u of due) rmSync(u.stamp, { force: true });
    console.log(findings.join("\n"));
    console.error(`clang-tidy: ${findings.length} findings in the shell's sources`);
    process.exit(1);
  }
  // A run that failed without a finding (a unit clang-tidy could not parse)
  // is not counted as clean: those units are checked again next time.
  mkdirSync(stamps, { recursive: true });
  if (result.status === 0) for (const u of due) if (u.key) writeFileSync(u.stamp, u.key);
  console.log(`clang-tidy: the shell's sources are clean (${due.length} checked, ${units.length - due.length} unchanged)`);
}

main();
