import "./test-window";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./fake";
import * as fs from "./fs";
import { invoke } from "./core";

const LIB = "/home/user/Notes";
let shell: FakeShell;

function setUp(options: { caseInsensitive?: boolean } = {}) {
  shell = installFakeShell(options);
  shell.facilities.fs.mkdir(LIB, true);
  shell.facilities.scope.grant(LIB);
}

beforeEach(() => setUp());

describe("reading and writing", () => {
  it("carries bytes and the byte-order mark without loss", async () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    await fs.writeFile(`${LIB}/all.bin`, all);
    expect(await fs.readFile(`${LIB}/all.bin`)).toEqual(all);

    await fs.writeTextFile(`${LIB}/bom.md`, "\uFEFF# Café\r\n");
    expect([...(await fs.readFile(`${LIB}/bom.md`, { maxBytes: 3 }))]).toEqual([0xef, 0xbb, 0xbf]);
    expect(await fs.readTextFile(`${LIB}/bom.md`)).toBe("\uFEFF# Café\r\n");
    // A prefix that cuts "é" in two is decoded leniently.
    expect(await fs.readTextFile(`${LIB}/bom.md`, { maxBytes: 9 })).toBe("\uFEFF# Caf\uFFFD");
  });

  it("reads whole files strictly and reports the system's texts", async () => {
    await fs.writeFile(`${LIB}/bad.md`, Uint8Array.from([0x6f, 0x6b, 0xff]));
    await expect(fs.readTextFile(`${LIB}/bad.md`)).rejects.toThrow(
      `failed to read ${LIB}/bad.md: stream did not contain valid UTF-8`,
    );
    await expect(fs.readTextFile(`${LIB}/none.md`)).rejects.toThrow(
      `failed to read ${LIB}/none.md: No such file or directory (os error 2)`,
    );
    await expect(fs.readDir(`${LIB}/bad.md`)).rejects.toThrow("Not a directory (os error 20)");
  });

  it("reads several whole files in one call, each answer in its place", async () => {
    await fs.writeTextFile(`${LIB}/a.md`, "\uFEFFa");
    await fs.writeFile(`${LIB}/bad.md`, Uint8Array.from([0x6f, 0xff]));
    const answers = await fs.readTextFiles([`${LIB}/a.md`, `${LIB}/bad.md`, "/etc/passwd", `${LIB}/a.md`]);
    expect(answers[0]).toBe("\uFEFFa");
    expect((answers[1] as Error).message).toBe(`failed to read ${LIB}/bad.md: stream did not contain valid UTF-8`);
    expect((answers[2] as Error).message).toBe("forbidden path: /etc/passwd");
    expect(answers[3]).toBe("\uFEFFa");
    expect(await fs.readTextFiles([])).toEqual([]);
  });

  it("creates exclusively, replaces atomically and refuses mixed modes", async () => {
    await fs.writeTextFile(`${LIB}/n.md`, "", { createNew: true });
    await expect(fs.writeTextFile(`${LIB}/n.md`, "x", { createNew: true })).rejects.toThrow(
      `failed to write ${LIB}/n.md: File exists (os error 17)`,
    );
    await fs.writeTextFile(`${LIB}/n.md`, "v2", { atomic: true });
    expect(await fs.readTextFile(`${LIB}/n.md`)).toBe("v2");
    await expect(fs.writeTextFile(`${LIB}/n.md`, "x", { atomic: true, createNew: true })).rejects.toThrow(
      "invalid args `options` for command `write_text_file`: createNew, append and atomic exclude each other",
    );
    await expect(fs.writeTextFile(`${LIB}/missing/n.md`, "x")).rejects.toThrow("(os error 2)");
  });

  it("counts the names a listing left out, from the shell's last entry", async () => {
    await fs.writeTextFile(`${LIB}/a.md`, "a");
    expect(await fs.readDirCounting(LIB)).toEqual({ entries: [{ name: "a.md", isDirectory: false, isFile: true, isSymlink: false }], skippedNames: 0 });
    // The shell's answer for a folder holding two names that are not UTF-8.
    shell.handle("plugin:fs|read_dir", (args) => [
      { name: "a.md", isDirectory: false, isFile: true, isSymlink: false },
      ...((args.options as { countSkipped?: boolean } | undefined)?.countSkipped
        ? [{ name: "", isDirectory: false, isFile: false, isSymlink: false, skippedNames: 2 }]
        : []),
    ]);
    expect(await fs.readDirCounting(LIB)).toEqual({ entries: [{ name: "a.md", isDirectory: false, isFile: true, isSymlink: false }], skippedNames: 2 });
    expect((await fs.readDir(LIB)).map((entry) => entry.name)).toEqual(["a.md"]);
  });

  it("lists entries with links as links, and makes and removes folders", async () => {
    await fs.mkdir(`${LIB}/a/b`, { recursive: true });
    await fs.writeTextFile(`${LIB}/a/b/c.md`, "c");
    shell.facilities.fs.symlink(`${LIB}/a`, `${LIB}/link`);
    const entries = await fs.readDir(LIB);
    expect(entries.find((e) => e.name === "link")).toEqual({ name: "link", isDirectory: false, isFile: false, isSymlink: true });
    expect((await fs.stat(`${LIB}/link/b/c.md`)).size).toBe(1);
    await expect(fs.remove(`${LIB}/a`)).rejects.toThrow("Directory not empty (os error 39)");
    await fs.remove(`${LIB}/a`, { recursive: true });
    expect(await fs.exists(`${LIB}/a/b/c.md`)).toBe(false);
    // A dangling link could lead anywhere once its target appears: refused.
    await expect(fs.exists(`${LIB}/link`)).rejects.toThrow(`forbidden path: ${LIB}/link`);
  });
});

describe("renaming", () => {
  it("never replaces another file", async () => {
    await fs.writeTextFile(`${LIB}/Plan.md`, "plan");
    await fs.writeTextFile(`${LIB}/Other.md`, "other");
    await expect(fs.rename(`${LIB}/Plan.md`, `${LIB}/Other.md`)).rejects.toThrow(
      `failed to rename ${LIB}/Plan.md to ${LIB}/Other.md: File exists (os error 17)`,
    );
    expect(await fs.readTextFile(`${LIB}/Other.md`)).toBe("other");
    await fs.rename(`${LIB}/Plan.md`, `${LIB}/Plan.md`);
    expect(await fs.readTextFile(`${LIB}/Plan.md`)).toBe("plan");
  });

  it("changes letter case on a case-insensitive volume, where the target is the note itself", async () => {
    setUp({ caseInsensitive: true });
    await fs.writeTextFile(`${LIB}/Plan.md`, "plan");
    await fs.writeTextFile(`${LIB}/Other.md`, "other");
    expect(await fs.exists(`${LIB}/plan.md`)).toBe(true);
    await fs.rename(`${LIB}/Plan.md`, `${LIB}/plan.md`);
    expect((await fs.readDir(LIB)).map((e) => e.name).sort()).toEqual(["Other.md", "plan.md"]);
    await expect(fs.rename(`${LIB}/plan.md`, `${LIB}/OTHER.md`)).rejects.toThrow("File exists (os error 17)");
  });
});

describe("the scope", () => {
  it("refuses paths outside it, through '..' and through links", async () => {
    const fake = shell.facilities.fs;
    fake.put("/home/user/secret.md", "secret");
    fake.symlink("/home/user", `${LIB}/out`);
    const app = shell.facilities.appDataDir;
    for (const path of ["/home/user/secret.md", `${LIB}/../secret.md`, `${LIB}/out/secret.md`, `${app}/settings.json`, "notes/a.md"]) {
      await expect(fs.readTextFile(path)).rejects.toThrow(`forbidden path: ${path}`);
    }
    fake.put(`${LIB}/mine.md`, "m");
    await expect(fs.rename(`${LIB}/mine.md`, "/home/user/moved.md")).rejects.toThrow("forbidden path: /home/user/moved.md");
    expect(fake.text(`${LIB}/mine.md`)).toBe("m");
    // The app-data folders are inside at any depth; a granted file admits itself alone.
    await fs.mkdir(`${app}/recovery/src-1`, { recursive: true });
    await fs.writeTextFile(`${app}/recovery/src-1/a.md.json`, "{}");
    fake.put("/pinned/Plan.md", "p");
    fake.put("/pinned/Other.md", "o");
    await invoke("allow_paths", { paths: ["/pinned/Plan.md"] });
    expect(await fs.readTextFile("/pinned/Plan.md")).toBe("p");
    await expect(fs.readTextFile("/pinned/Other.md")).rejects.toThrow("forbidden path: /pinned/Other.md");
  });
});

describe("watching", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports a file in a new subfolder once, after the delay, until stopped", async () => {
    const seen: string[][] = [];
    const stop = await fs.watch(LIB, (paths) => seen.push(paths), { recursive: true, delayMs: 250 });
    await fs.mkdir(`${LIB}/new`);
    await fs.writeTextFile(`${LIB}/new/a.md`, "a");
    await vi.advanceTimersByTimeAsync(249);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([[`${LIB}/new`, `${LIB}/new/a.md`]]);
    await stop();
    await fs.writeTextFile(`${LIB}/new/b.md`, "b");
    await vi.advanceTimersByTimeAsync(500);
    expect(seen).toHaveLength(1);
    await expect(fs.watch(`${LIB}/none`, () => undefined)).rejects.toThrow("No such file or directory (os error 2)");
  });
});

describe("calls sent early at start-up", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    fs.dropEarlyCalls();
    vi.useRealTimers();
  });
  const options = { recursive: true, delayMs: 250 };
  const sent = (cmd: string) => shell.calls.filter((entry) => entry.cmd === cmd).length;

  it("hands the watch and the read to their first same call, once, with what the watch reported meanwhile", async () => {
    await fs.writeTextFile(`${LIB}/a.md`, "first");
    const watched = fs.watchEarly(LIB, options);
    fs.readTextEarly(`${LIB}/a.md`, watched);
    await watched;
    await vi.advanceTimersByTimeAsync(0);
    expect([sent("plugin:fs|watch"), sent("plugin:fs|read_text_file")]).toEqual([1, 1]);
    expect(await fs.readTextFile(`${LIB}/a.md`)).toBe("first");
    // Taken once: the next read asks the shell.
    await fs.readTextFile(`${LIB}/a.md`);
    expect(sent("plugin:fs|read_text_file")).toBe(2);

    await fs.writeTextFile(`${LIB}/b.md`, "b");
    await vi.advanceTimersByTimeAsync(300);
    const seen: string[][] = [];
    const stop = await fs.watch(LIB, (paths) => seen.push(paths), options);
    expect(seen).toEqual([[`${LIB}/b.md`]]);
    expect(sent("plugin:fs|watch")).toBe(1);
    await fs.writeTextFile(`${LIB}/c.md`, "c");
    await vi.advanceTimersByTimeAsync(300);
    expect(seen).toEqual([[`${LIB}/b.md`], [`${LIB}/c.md`]]);
    await stop();
    // Another path or other options are not the early watch's.
    await fs.watch(LIB, () => undefined, { recursive: false, delayMs: 250 });
    expect(sent("plugin:fs|watch")).toBe(2);
  });

  it("reads again a note that changed after it was read early", async () => {
    await fs.writeTextFile(`${LIB}/a.md`, "first");
    const watched = fs.watchEarly(LIB, options);
    fs.readTextEarly(`${LIB}/a.md`, watched);
    await watched;
    await vi.advanceTimersByTimeAsync(0);
    await fs.writeTextFile(`${LIB}/a.md`, "second");
    await vi.advanceTimersByTimeAsync(300);
    expect(await fs.readTextFile(`${LIB}/a.md`)).toBe("second");
  });

  it("sends no early read when the watch fails; the takers try again themselves", async () => {
    await fs.writeTextFile(`${LIB}/a.md`, "first");
    const watched = fs.watchEarly(`${LIB}/none`, options);
    fs.readTextEarly(`${LIB}/a.md`, watched);
    await expect(watched).rejects.toThrow("No such file or directory (os error 2)");
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("plugin:fs|read_text_file")).toBe(0);
    await fs.mkdir(`${LIB}/none`);
    await fs.watch(`${LIB}/none`, () => undefined, options);
    expect(sent("plugin:fs|watch")).toBe(2);
    expect(await fs.readTextFile(`${LIB}/a.md`)).toBe("first");
    expect(sent("plugin:fs|read_text_file")).toBe(1);
  });

  it("stops what nobody took", async () => {
    await fs.writeTextFile(`${LIB}/a.md`, "first");
    const watched = fs.watchEarly(LIB, options);
    fs.readTextEarly(`${LIB}/a.md`, watched);
    await watched;
    fs.dropEarlyCalls();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent("plugin:fs|unwatch")).toBe(1);
    await fs.readTextFile(`${LIB}/a.md`);
    expect(sent("plugin:fs|read_text_file")).toBe(2);
  });
});

describe("batched calls", () => {
  it("sends thousands of stats and prefix reads in a few calls, each answered on its own", async () => {
    const fake = shell.facilities.fs;
    const paths = Array.from({ length: 1000 }, (_, i) => `${LIB}/n${i}.md`);
    for (const p of paths) fake.put(p, `# ${p}\n${"x".repeat(100)}`);
    const before = shell.calls.length;
    const [infos, prefixes, outside] = await Promise.all([
      Promise.all(paths.map((p) => fs.stat(p))),
      Promise.all(paths.map((p) => fs.readTextFile(p, { maxBytes: 8 }))),
      fs.readTextFile("/etc/passwd", { maxBytes: 8 }).catch((e: Error) => e.message),
    ]);
    expect(infos[999]?.size).toBe(paths[999]!.length + 103);
    expect(prefixes[5]).toBe(`# ${LIB}`.slice(0, 8));
    expect(outside).toBe("forbidden path: /etc/passwd");
    const sent = shell.calls.slice(before);
    expect(sent.length).toBeLessThan(60);
    expect(sent.some((c) => Array.isArray(c.args.paths) && (c.args.paths as unknown[]).length === 128)).toBe(true);
    // A lone call goes out at once, in a batch of one.
    expect(await fs.exists(`${LIB}/none.md`)).toBe(false);
    expect(shell.calls.at(-1)?.args).toEqual({ paths: [`${LIB}/none.md`] });
  });

  it("stats a whole listing in a few calls, with an error for each path that failed", async () => {
    const fake = shell.facilities.fs;
    const paths = Array.from({ length: 2500 }, (_, i) => `${LIB}/s${i}.md`);
    for (const p of paths) fake.put(p, "x".repeat(p.length));
    const before = shell.calls.length;
    const infos = await fs.statFiles([...paths, `${LIB}/none.md`, "/etc/passwd"]);
    expect(shell.calls.length - before).toBe(3);
    expect(infos).toHaveLength(2502);
    expect((infos[2499] as fs.FileInfo).size).toBe(paths[2499]!.length);
    expect(infos[2500]).toBeInstanceOf(Error);
    expect((infos[2501] as Error).message).toBe("forbidden path: /etc/passwd");
    expect(await fs.statFiles([])).toEqual([]);

    // A call the shell fails costs only its own paths their metadata.
    shell.handle("plugin:fs|stat", (args) => {
      const asked = args.paths as string[];
      if (asked.includes(paths[1500]!)) throw new Error("the shell is busy");
      return asked.map((path) => ({ isFile: true, isDirectory: false, isSymlink: false, size: path.length }));
    });
    const again = await fs.statFiles(paths);
    expect((again[0] as fs.FileInfo).size).toBe(paths[0]!.length);
    expect((again[1500] as Error).message).toBe("the shell is busy");
    expect((again[2499] as fs.FileInfo).size).toBe(paths[2499]!.length);
  });
});
