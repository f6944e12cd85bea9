// Long notes, made of real change logs with characters outside the Basic
// Multilingual Plane scattered through them and placed astride the points
// where a new document's text is cut into pieces: one device links a folder
// of them, the other receives them, both edit them, and both folders end
// with the same bytes, equal to what was written.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { cbor } from "@automerge/automerge-repo";
import { describe, expect, it, vi } from "vitest";
import { mergeMarkdown, NOTE_TEXT_PIECE, pieceEnd } from "./docs";
import type { SocketMessage, SyncSocketPort } from "./socket";
import { createDevice, folderFiles, goOffline, goOnline, settle, until, useServiceWithTwoAccounts } from "./testing/devices";

const SEEDS = [1, 2];

function generator(seed: number) {
  let state = seed >>> 0;
  return (n: number) => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return Math.floor((((t ^ (t >>> 14)) >>> 0) / 4294967296) * n);
  };
}

const CHANGELOGS = readdirSync("node_modules")
  .map((name) => join("node_modules", name, "CHANGELOG.md"))
  .filter((path) => {
    try {
      return readFileSync(path, "utf8").length > 2_000;
    } catch {
      return false;
    }
  })
  .sort();

const WIDE = ["😀", "𝄞", "🇫🇷", "👩‍💻", "𠀋"];

/** About `size` characters of real Markdown with wide characters through it and astride each cut a piece-by-piece copy would make. */
function longNote(below: (n: number) => number, size: number): string {
  let text = "";
  while (text.length < size) text += readFileSync(CHANGELOGS[below(CHANGELOGS.length)]!, "utf8") + "\n";
  const chars = [...text.slice(0, size)];
  for (let n = 0; n < 200; n += 1) chars.splice(below(chars.length), 0, WIDE[below(WIDE.length)]!);
  text = chars.join("");
  for (let cut = NOTE_TEXT_PIECE - 1; cut < text.length; cut += NOTE_TEXT_PIECE) text = `${text.slice(0, cut)}😀${text.slice(cut)}`;
  if (below(2) === 0) text = text.replaceAll("\n", "\r\n");
  return text;
}

interface Envelope {
  type?: string;
  documentId?: string;
  data?: Uint8Array;
}

/**
 * Stands between the service and the device: `pass` gets each message from
 * the service (its envelope, when it is one) and hands on what the device
 * gets, and when.
 */
function between(port: SyncSocketPort, pass: (message: SocketMessage, envelope: Envelope | undefined, deliver: (message: SocketMessage) => void) => void): SyncSocketPort {
  return {
    async connect(url, headers) {
      const socket = await port.connect(url, headers);
      return {
        onMessage: (listener) =>
          socket.onMessage((message) => {
            const envelope = message.type === "Binary" ? cbor.decode<Envelope>(Uint8Array.from(message.data)) : undefined;
            pass(message, envelope, listener);
          }),
        sendBinary: (data) => socket.sendBinary(data),
        close: (code, reason) => socket.close(code, reason),
      };
    },
  };
}

const setup = useServiceWithTwoAccounts("tarnel-long-");

describe("long notes between two devices", () => {
  it("cuts a text into pieces that never part a surrogate pair", () => {
    const cases: [string, number, number][] = [
      ["abcdef", 0, 4],
      ["abc😀ef", 0, 3],
      ["abcd😀f", 0, 4],
      ["abcde😀", 2, 5],
      ["😀", 0, 2],
      ["a😀", 1, 3],
    ];
    for (const [text, start, end] of cases) expect([text, pieceEnd(text, start, 4)]).toEqual([text, end]);
    // A piece too short for one pair takes the pair rather than standing still.
    expect(pieceEnd("😀😀", 0, 1)).toBe(2);
  });

  it("merges two devices' edits of a long note, each kept once and the rest byte for byte", () => {
    const below = generator(7);
    const base = longNote(below, NOTE_TEXT_PIECE * 2 + 10);
    const cut = (at: number) => (/[\uDC00-\uDFFF]/.test(base[at]!) ? at - 1 : at);
    const [early, late] = [cut(NOTE_TEXT_PIECE - 1), cut(NOTE_TEXT_PIECE * 2 + 3)];
    const mine = `${base.slice(0, early)}MINE${base.slice(early)}`;
    const theirs = `${base.slice(0, late)}THEIRS${base.slice(late)}`;
    expect(mergeMarkdown(base, mine, theirs)).toBe(`${base.slice(0, early)}MINE${base.slice(early, late)}THEIRS${base.slice(late)}`);
  });

  for (const seed of SEEDS) {
    it(`reach both folders byte for byte and converge after edits on each (seed ${seed})`, async () => {
      const below = generator(seed);
      const workspace = await setup.owner.account.api.workspaces.create({ name: `Long ${seed}` });
      setup.service.controls.addMember(workspace.id, setup.member.email);
      const a = createDevice(setup.temp, `s${seed}-a`, setup.owner.account);
      const b = createDevice(setup.temp, `s${seed}-b`, setup.member.account);
      const expected: Record<string, string> = {};
      const sizes = [NOTE_TEXT_PIECE * 3 + below(5_000), NOTE_TEXT_PIECE + 1, 40_000 + below(20_000)];
      sizes.forEach((size, n) => (expected[`long-${n}.md`] = longNote(below, size)));
      for (const [path, text] of Object.entries(expected)) writeFileSync(join(a.folder, path), text);

      await goOnline(setup.service, a, workspace);
      await until(() => !a.pending, "the long notes on the service", 60_000);
      const held = await setup.service.controls.notes(workspace.id);
      expect(Object.fromEntries(held.map((note) => [note.path, note.markdown]))).toEqual(expected);
      await goOnline(setup.service, b, workspace);
      expect(await settle(a, b, "the second device to receive the long notes")).toEqual(expected);

      // An edit on each device, deep inside different long notes.
      for (const [device, path] of [
        [a, "long-0.md"],
        [b, "long-1.md"],
      ] as const) {
        const text = expected[path]!;
        let at = 1 + below(text.length - 2);
        if (/[\uDC00-\uDFFF]/.test(text[at]!)) at -= 1;
        expected[path] = `${text.slice(0, at)} edited on ${device.name} ${text.slice(at)}`;
        writeFileSync(join(device.folder, path), expected[path]);
        device.session!.notifyExternalChange();
      }
      expect(await settle(a, b, "both edits on both devices")).toEqual(expected);
      await goOffline(a);
      await goOffline(b);
    }, 120_000);
  }

  it("receives a long note that reaches it in several messages, with an edit made offline on each side", async () => {
    const below = generator(3);
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Long in messages" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "m-a", setup.owner.account);
    const b = createDevice(setup.temp, "m-b", setup.member.account);
    const edited = (device: typeof a, text: string) => {
      writeFileSync(join(device.folder, "long.md"), text);
      device.session?.notifyExternalChange();
    };
    /** `text` with `part` put in at about `where` of its length, never inside a surrogate pair. */
    const inserted = (text: string, where: number, part: string): [string, number] => {
      let at = Math.floor(text.length * where);
      if (/[\uDC00-\uDFFF]/.test(text[at] ?? "")) at -= 1;
      return [`${text.slice(0, at)}${part}${text.slice(at)}`, at];
    };

    let text = longNote(below, NOTE_TEXT_PIECE * 2 + 100);
    writeFileSync(join(a.folder, "long.md"), text);
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the long note on the service", 60_000);
    await goOnline(setup.service, b, workspace);
    expect(await settle(a, b, "the long note whole")).toEqual({ "long.md": text });

    // While both are online the note grows by more than a piece at its start,
    // its middle and its end: each growth reaches the second device as a
    // message of its own, applied to the document it holds.
    for (const where of [0, 0.5, 1]) {
      [text] = inserted(text, where, longNote(below, NOTE_TEXT_PIECE + below(2_000)));
      edited(a, text);
      expect(await settle(a, b, `the note grown at ${where}`)).toEqual({ "long.md": text });
    }

    // Apart, each side changes the note; back together, the second device gets
    // only the changes it lacks, and its own edit goes the other way.
    await goOffline(b);
    const part = longNote(below, NOTE_TEXT_PIECE + 10);
    const [onA, at] = inserted(text, 1 / 3, part);
    edited(a, onA);
    await until(() => !a.pending, "the first device's edit on the service", 60_000);
    const [onB, atB] = inserted(text, 2 / 3, " edited offline 😀 ");
    edited(b, onB);
    await goOnline(setup.service, b, workspace);
    const expected = `${text.slice(0, at)}${part}${text.slice(at, atB)} edited offline 😀 ${text.slice(atB)}`;
    expect(await settle(a, b, "both edits on both devices")).toEqual({ "long.md": expected });
    await goOffline(a);
    await goOffline(b);
  }, 180_000);

  it("leaves out a note whose stored document cannot be loaded here, and syncs the rest", async () => {
    // The library cannot load a document past its memory (a note of about 30 MB
    // or more) nor a damaged one; the damaged one stands for both here.
    const below = generator(5);
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Unloadable" });
    const a = createDevice(setup.temp, "u-a", setup.owner.account);
    const long = longNote(below, NOTE_TEXT_PIECE + 100);
    writeFileSync(join(a.folder, "long.md"), long);
    writeFileSync(join(a.folder, "short.md"), "short\n");
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "both notes on the service", 60_000);
    const docId = (await setup.service.controls.notes(workspace.id)).find((note) => note.path === "long.md")!.docId;
    await goOffline(a);

    const stored = join(a.root, "app", "automerge", docId.replace(/^automerge:/, ""));
    let damaged = 0;
    for (const kind of ["snapshot", "incremental"]) {
      if (!existsSync(join(stored, kind))) continue;
      for (const name of readdirSync(join(stored, kind))) {
        const bytes = readFileSync(join(stored, kind, name));
        writeFileSync(join(stored, kind, name), bytes.subarray(0, bytes.length - 40));
        damaged += 1;
      }
    }
    expect(damaged).toBeGreaterThan(0);
    writeFileSync(join(a.folder, "short.md"), "short, edited\n");

    await goOnline(setup.service, a, workspace);
    await until(async () => (await setup.service.controls.notes(workspace.id)).some((note) => note.markdown === "short, edited\n"), "the other note's edit on the service", 30_000);
    const held = await setup.service.controls.notes(workspace.id);
    expect(Object.fromEntries(held.map((note) => [note.path, note.markdown]))).toEqual({ "long.md": long, "short.md": "short, edited\n" });
    expect(folderFiles(a.folder)).toEqual({ "long.md": long, "short.md": "short, edited\n" });
    // The note left out is told of when its load fails, which may come after the other note's edit is sent.
    await until(() => a.logs.some((line) => line.includes("could not be loaded")), "the note left out told of", 30_000);
    expect(a.logs.filter((line) => line.includes("could not be loaded"))).toHaveLength(1);
    await goOffline(a);
  }, 120_000);
  it("leaves out a received note it cannot take in, and writes the rest of the first download", async () => {
    const below = generator(11);
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Damaged in transit" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "d-a", setup.owner.account);
    const b = createDevice(setup.temp, "d-b", setup.member.account);
    const rest: Record<string, string> = { "short.md": "short\n", "deep/other.md": longNote(below, 30_000), "deep/deeper/third.md": "# Third\n\nbody\n" };
    const long = longNote(below, NOTE_TEXT_PIECE * 2 + 100);
    for (const [path, text] of Object.entries({ ...rest, "long.md": long })) {
      mkdirSync(dirname(join(a.folder, path)), { recursive: true });
      writeFileSync(join(a.folder, path), text);
    }
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the notes on the service", 60_000);
    const docId = (await setup.service.controls.notes(workspace.id)).find((note) => note.path === "long.md")!.docId;
    await goOffline(a);

    // Every sync message of that one note reaches the device cut short, as a
    // note too long for the library's memory fails each time it is sent.
    let damaged = 0;
    // The library logs each message it drops to the console, whole.
    const dropped = vi.spyOn(console, "log").mockImplementation(() => undefined);
    await goOnline(setup.service, b, workspace, true, {
      noteQuietMs: 1_000,
      sockets: (port) =>
        between(port, (message, envelope, deliver) => {
          if (envelope?.type !== "sync" || `automerge:${envelope.documentId}` !== docId || envelope.data === undefined) return deliver(message);
          damaged += 1;
          deliver({ type: "Binary", data: new Uint8Array(cbor.encode({ ...envelope, data: envelope.data.subarray(0, envelope.data.length - 40) })) });
        }),
    });
    await until(() => !b.pending, "the rest of the first download", 30_000);
    dropped.mockRestore();
    expect(damaged).toBeGreaterThan(0);
    expect(folderFiles(b.folder)).toEqual(rest);
    expect(b.notSynced).toEqual([["long.md", "unloadable"]]);
    expect(b.logs.filter((line) => line.includes("did not arrive whole"))).toHaveLength(1);
    // What the device could not take in stays whole where it came from.
    const held = await setup.service.controls.notes(workspace.id);
    expect(held.find((note) => note.path === "long.md")?.markdown).toBe(long);
    await goOffline(b);
  }, 120_000);

  it("takes in a long note whole on a slow receive that lasts far longer than the quiet limit", async () => {
    const below = generator(12);
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Slow receive" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "w-a", setup.owner.account);
    const b = createDevice(setup.temp, "w-b", setup.member.account);
    const expected: Record<string, string> = { "long.md": longNote(below, NOTE_TEXT_PIECE * 3 + 7) };
    for (let n = 0; n < 4; n += 1) expected[`note-${n}.md`] = longNote(below, 5_000 + below(5_000));
    for (const [path, text] of Object.entries(expected)) writeFileSync(join(a.folder, path), text);
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the notes on the service", 60_000);
    await goOffline(a);

    // Messages from the service reach the device one at a time, each a while
    // after the last: the whole download takes many times the limit, with no
    // spell as long as the limit without a message.
    let last = 0;
    const started = performance.now();
    await goOnline(setup.service, b, workspace, true, {
      noteQuietMs: 2_000,
      sockets: (port) =>
        between(port, (message, _, deliver) => {
          last = Math.max(last, performance.now()) + 600;
          setTimeout(() => deliver(message), last - performance.now());
        }),
    });
    await until(() => !b.pending, "the slow first download", 60_000);
    expect(b.notSynced).toEqual([]);
    expect(folderFiles(b.folder)).toEqual(expected);
    expect(performance.now() - started).toBeGreaterThan(4_000);
    await goOffline(b);
  }, 120_000);
});
