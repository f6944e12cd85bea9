// A device's "syncing" ends whatever happens while it waits for the service
// to hold its changes: more edits here, the other device building on them at
// once, notes moved, made and deleted, the network dropping, the device going
// offline with changes unconfirmed and coming back late. Seeded, so a failing run can be repeated.
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import { createDevice, folderFiles, goOffline, goOnline, settle, until, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-syncing-ends-");

/** A small seeded generator, so that a failing sequence can be run again. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function put(d: TestDevice, path: string, text: string): void {
  mkdirSync(dirname(join(d.folder, path)), { recursive: true });
  writeFileSync(join(d.folder, path), text);
}

describe("a device's syncing ends after any run of changes made while it waits for the service", () => {
  it.each([1, 2, 3])("seed %i: neither device stays syncing, and both folders end with what was written", async (seed) => {
    const next = random(seed);
    const pick = <T>(items: T[]): T => items[Math.floor(next() * items.length)]!;
    const workspace = await setup.owner.account.api.workspaces.create({ name: `Syncing ends ${seed}` });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, `a${seed}`, setup.owner.account);
    const b = createDevice(setup.temp, `b${seed}`, setup.member.account);
    // Each note by a name of its own that never changes, whatever path it moves to.
    const notes = new Map<number, { path: string; text: string }>();
    let made = 0;
    const make = (path: string, text: string) => notes.set((made += 1), { path, text });
    make("Plan.md", "# Plan\n\nFirst step.\n");
    make("Empty.md", "");
    make("Folder/Inner.md", "# Inner\r\n\r\nCRLF text.\r\n");
    make("Folder/Deeper/Café.md", "# Café\n");
    for (const { path, text } of notes.values()) put(a, path, text);
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the first device done");
    await goOnline(setup.service, b, workspace);
    await settle(a, b, "the notes on both devices");
    const expected = () => Object.fromEntries([...notes.values()].map(({ path, text }) => [path, text]));
    const trace: string[] = [];

    // While b is offline each note is changed on one device only, so that
    // what both end with is known without a merge.
    let claimed = new Map<number, TestDevice>();
    const free = (d: TestDevice) => [...notes.keys()].filter((id) => (claimed.get(id) ?? d) === d);

    for (let step = 0; step < 14; step += 1) {
      const offline = b.session === undefined;
      const d = pick([a, b]);
      const other = d === a ? b : a;
      const ids = free(d);
      // A file taken away on disk is written again from its document, so a device deletes only through its session.
      const kinds = ["edit", "edit", "build on", "move", "create", "offline", "drop", ...(d.session ? ["delete"] : [])];
      const kind = ids.length === 0 ? "create" : pick(kinds);
      const id = ids.length === 0 ? 0 : pick(ids);
      const note = notes.get(id);
      trace.push(`${step}: ${kind} on ${d.name}${note ? ` ${note.path}` : ""}${offline ? " (b offline)" : ""}`);
      if (offline && note) claimed.set(id, d);
      if (kind === "edit" || kind === "build on" || kind === "offline" || kind === "drop") {
        note!.text = `${note!.text}${d.name} at step ${step}\n`;
        // The app's own edit while online; a change on disk otherwise.
        if (d.session && next() < 0.5) await d.session.updateNoteContent(note!.path, note!.text);
        else {
          put(d, note!.path, note!.text);
          d.session?.notifyExternalChange();
        }
        if (kind === "build on" && !offline && other.session) {
          // The other device edits on top the moment the edit reaches it, before this one hears back.
          const seen = note!.text;
          await until(() => folderFiles(other.folder)[note!.path] === seen, "the edit on the other device");
          note!.text = `${seen}${other.name} on top at step ${step}\n`;
          await other.session.updateNoteContent(note!.path, note!.text, seen);
        }
        // The network drops with the change not yet confirmed; the connections come back by themselves.
        if (kind === "drop") setup.service.controls.terminateAllSockets();
        if (kind === "offline" && b.session) {
          // Offline with the change not yet confirmed; the other device may not have it yet either.
          await goOffline(b);
          claimed = new Map([[id, d]]);
        }
      } else if (kind === "move") {
        const to = `${pick(["", "Folder/", "Elsewhere/"])}moved ${step} ${note!.path.split("/").at(-1)}`;
        mkdirSync(dirname(join(d.folder, to)), { recursive: true });
        renameSync(join(d.folder, note!.path), join(d.folder, to));
        d.session?.notifyExternalChange();
        note!.path = to;
      } else if (kind === "create") {
        const path = `${pick(["", "Folder/", "New/"])}made ${step} on ${d.name}.md`;
        put(d, path, `# Made at ${step}\n`);
        d.session?.notifyExternalChange();
        make(path, `# Made at ${step}\n`);
        if (offline) claimed.set(made, d);
      } else if (kind === "delete") {
        await d.session!.deleteNote(note!.path);
        notes.delete(id);
      }
      if (b.session === undefined && (offline || kind === "offline") && (step === 13 || next() < 0.35)) {
        // Back with the service's messages held back a while, as on a slow network.
        await goOnline(setup.service, b, workspace, false, { delayMs: Math.floor(next() * 300) });
        claimed = new Map();
      }
      if (b.session === undefined) {
        await until(() => !a.pending, `a done after step ${step}\n${trace.join("\n")}`, 40_000);
        continue;
      }
      let files: Record<string, string>;
      try {
        files = await settle(a, b, `both devices done after step ${step}`);
      } catch (error) {
        throw new Error(`${(error as Error).message}\n${trace.join("\n")}`);
      }
      expect(files, trace.join("\n")).toEqual(expected());
    }
    if (b.session === undefined) await goOnline(setup.service, b, workspace, false);
    expect(await settle(a, b, "both devices done at the end")).toEqual(expected());
    await goOffline(a);
    await goOffline(b);
  }, 240_000);
});
