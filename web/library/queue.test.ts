import { mkdir, readdir, readFile, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { writeJsonAtomically } from "./atomic-json";
import { createSerialQueue } from "./queue";
import { createTempLibrary } from "./testing/node-port";

describe("createSerialQueue", () => {
  it("runs tasks in order; a failing task fails only its own caller", async () => {
    const enqueue = createSerialQueue();
    const log: string[] = [];
    const task = (name: string, fail = false) => async () => {
      log.push(`start ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      log.push(`end ${name}`);
      if (fail) throw new Error(`${name} failed`);
      return name;
    };
    const one = enqueue(task("1"));
    const two = enqueue(task("2", true));
    const three = enqueue(task("3"));
    await expect(one).resolves.toBe("1");
    await expect(two).rejects.toThrow("2 failed");
    await expect(three).resolves.toBe("3");
    expect(log).toEqual(["start 1", "end 1", "start 2", "end 2", "start 3", "end 3"]);
  });

  it("never starts a task inside enqueue, even on an idle queue, and survives a synchronous throw", async () => {
    const enqueue = createSerialQueue();
    let started = false;
    const done = enqueue(async () => {
      started = true;
    });
    expect(started).toBe(false);
    await done;
    expect(started).toBe(true);
    await expect(
      enqueue(() => {
        throw new Error("sync");
      }),
    ).rejects.toThrow("sync");
    await expect(enqueue(async () => "after")).resolves.toBe("after");
  });

  it("keeps separate queues independent", async () => {
    const a = createSerialQueue();
    const b = createSerialQueue();
    let release: () => void = () => undefined;
    const blocked = a(() => new Promise<void>((resolve) => (release = resolve)));
    await expect(b(async () => "b ran")).resolves.toBe("b ran");
    release();
    await blocked;
  });
});

describe("writeJsonAtomically", () => {
  let lib: Awaited<ReturnType<typeof createTempLibrary>>;
  beforeEach(async () => {
    lib = await createTempLibrary();
  });
  afterEach(() => lib.cleanup());

  it("creates the folder and its parents and leaves only the target behind", async () => {
    const folder = join(lib.root, "app-data", "materialized", "w1");
    const file = join(folder, "map.json");
    await writeJsonAtomically(lib.port, folder, file, { b: "ü", a: [1, 2] });
    expect(await readdir(folder)).toEqual(["map.json"]);
    expect(await readFile(file, "utf8")).toBe('{"b":"ü","a":[1,2]}');
  });

  it("writes compact or indented JSON without a final line break, byte-identical on repeat", async () => {
    const file = join(lib.root, "x.json");
    const value = { relativePath: "a b.md", nested: { list: [1] } };
    await writeJsonAtomically(lib.port, lib.root, file, value, 2);
    const first = await readFile(file);
    await writeJsonAtomically(lib.port, lib.root, file, value, 2);
    expect((await readFile(file)).equals(first)).toBe(true);
    expect(first.toString("utf8")).toBe('{\n  "relativePath": "a b.md",\n  "nested": {\n    "list": [\n      1\n    ]\n  }\n}');
    await writeJsonAtomically(lib.port, lib.root, file, value);
    expect(await readFile(file, "utf8")).toBe('{"relativePath":"a b.md","nested":{"list":[1]}}');
  });

  it("keeps the file's mode and leaves a stray temporary file of a killed writer alone", async () => {
    const file = join(lib.root, "keep.json");
    const stray = `${file}.tarnel-tmp-00000000-0000-4000-8000-000000000000`;
    await writeFile(file, "{}", { mode: 0o640 });
    await writeFile(stray, "half");
    await writeJsonAtomically(lib.port, lib.root, file, [true]);
    expect((await stat(file)).mode & 0o777).toBe(0o640);
    expect(await readFile(stray, "utf8")).toBe("half");
    expect((await readdir(lib.root)).filter((name) => name.startsWith("keep.json")).sort()).toEqual([
      "keep.json",
      "keep.json.tarnel-tmp-00000000-0000-4000-8000-000000000000",
    ]);
  });

  it("fails without a temporary file when the folder or the write fails, the target unchanged", async () => {
    await writeFile(join(lib.root, "blocker"), "");
    await expect(
      writeJsonAtomically(lib.port, join(lib.root, "blocker", "sub"), join(lib.root, "blocker", "sub", "a.json"), 1),
    ).rejects.toThrow();
    const folderTarget = join(lib.root, "dir.json");
    await mkdir(folderTarget);
    await expect(writeJsonAtomically(lib.port, lib.root, folderTarget, 1)).rejects.toThrow();
    expect((await readdir(lib.root)).filter((name) => name.includes(".tarnel-"))).toEqual([]);
  });

  it("refuses a target outside its folder and a value that is not JSON", async () => {
    await expect(writeJsonAtomically(lib.port, join(lib.root, "a"), join(lib.root, "b.json"), 1)).rejects.toThrow(
      /is not inside/,
    );
    await expect(writeJsonAtomically(lib.port, lib.root, join(lib.root, "u.json"), undefined)).rejects.toThrow(
      /not a JSON value/,
    );
  });
});
