// Two devices and the stand-in service through seeded runs of going offline
// and online, edits on disk, edits from elsewhere, creates at names the other
// device uses too, deletes, re-creates and renames on both sides. Each edit
// writes a marker word of its own; once both devices settle, every marker
// that did not go with a note a person deleted is in a file on both devices,
// the Trash holds only notes a person deleted, and both folders are equal.
//
// A few seeds run by default; TARNEL_SYNC_FUZZ_SEEDS=1-40 runs more, and
// TARNEL_SYNC_FUZZ_STEPS longer runs.
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Workspace } from "./records";
import { createDevice, folderFiles, goOffline, goOnline, settle, useServiceWithTwoAccounts, type TestDevice } from "./testing/devices";

const NOTES = 120;
const STEPS = Number(process.env.TARNEL_SYNC_FUZZ_STEPS ?? 40);

function seedsToRun(): number[] {
  const spec = process.env.TARNEL_SYNC_FUZZ_SEEDS;
  if (!spec) return [1, 2, 3];
  const [from, to] = spec.split("-").map(Number);
  return Array.from({ length: (to ?? from!) - from! + 1 }, (_, n) => from! + n);
}

/** mulberry32: a small seeded generator, so a failing seed runs the same again. */
function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    below: (n: number) => Math.floor(next() * n),
    chance: (p: number) => next() < p,
    pick<T>(items: readonly T[]): T {
      return items[Math.floor(next() * items.length)]!;
    },
  };
}

const MARKER = /\bmk\d+x\d+\b/g;
const markersIn = (text: string) => text.match(MARKER) ?? [];
const titleOf = (text: string) => text.split("\n", 1)[0]!;

const setup = useServiceWithTwoAccounts("tarnel-converge-");

describe("two devices converge with every text either wrote", () => {
  for (const seed of seedsToRun()) {
    it(`seed ${seed}`, async () => {
      const random = generator(seed);
      const workspace: Workspace = await setup.owner.account.api.workspaces.create({ name: `Converge ${seed}` });
      setup.service.controls.addMember(workspace.id, setup.member.email);
      const a = createDevice(setup.temp, `s${seed}-a`, setup.owner.account);
      const b = createDevice(setup.temp, `s${seed}-b`, setup.member.account);
      const devices = [a, b] as const;
      let written = 0;
      const markers = new Set<string>();
      const marker = () => {
        written += 1;
        const word = `mk${seed}x${written}`;
        markers.add(word);
        return word;
      };
      let titles = 0;
      const newNote = () => `# t${seed}-${(titles += 1)}\n\nnew ${marker()}\n`;
      for (let n = 0; n < NOTES; n += 1) writeFileSync(join(a.folder, `n${n}.md`), `# t${seed}-${(titles += 1)}\n\nfirst\n\nsecond\n`);
      // Names both devices may give a note: daily notes, and the names of notes deleted before.
      const names = ["2026-12-24.md", "2026-12-25.md", "Untitled.md", "TODO.md", "todo.md"];
      const deletedTitles = new Set<string>();
      const deletedDocs = new Set<string>();
      const exempt = new Set<string>();
      const log: string[] = [];

      await goOnline(setup.service, a, workspace);
      await goOnline(setup.service, b, workspace);
      await settle(a, b, "the first sync");

      const files = (d: TestDevice) => Object.keys(folderFiles(d.folder));
      const edit = (d: TestDevice, path: string) => {
        const paragraphs = readFileSync(join(d.folder, path), "utf8").split("\n\n");
        paragraphs.splice(1 + random.below(paragraphs.length), 0, `edit ${marker()}`);
        writeFileSync(join(d.folder, path), paragraphs.join("\n\n"));
      };

      for (let step = 0; step < STEPS; step += 1) {
        const d = random.pick(devices);
        const other = d === a ? b : a;
        const roll = random.below(100);
        const present = files(d);
        if (roll < 12) {
          if (d.session) await goOffline(d);
          else await goOnline(setup.service, d, workspace);
          log.push(`${d.name} ${d.session ? "online" : "offline"}`);
        } else if (roll < 45 && present.length > 0) {
          const path = random.pick(present);
          edit(d, path);
          d.session?.notifyExternalChange();
          log.push(`${d.name} edits ${path}`);
        } else if (roll < 55) {
          const live = (await setup.service.controls.notes(workspace.id)).filter((note) => note.markdown !== undefined && !deletedDocs.has(note.docId));
          if (live.length === 0) continue;
          const note = random.pick(live);
          const spot = 1 + random.below(note.markdown!.split("\n\n").length);
          const words = `elsewhere ${marker()}`;
          // Made on the text the service holds then: a device's edit arriving since the listing stays.
          await setup.service.controls.updateText(workspace.id, note.docId, (current) => {
            const paragraphs = current.split("\n\n");
            paragraphs.splice(Math.min(spot, paragraphs.length), 0, words);
            return paragraphs.join("\n\n");
          });
          log.push(`service edits ${note.path}`);
        } else if (roll < 70) {
          const path = random.chance(0.7) ? random.pick(names) : `c${seed}-${step}.md`;
          if (existsSync(join(d.folder, path)) || present.some((p) => p.toLowerCase() === path.toLowerCase())) continue;
          writeFileSync(join(d.folder, path), newNote());
          d.session?.notifyExternalChange();
          log.push(`${d.name} creates ${path}`);
        } else if (roll < 85 && d.session) {
          const path = random.pick(present);
          const to = random.chance(0.5) ? random.pick(names) : `r${seed}-${step}.md`;
          if (!path || present.some((p) => p.toLowerCase() === to.toLowerCase())) continue;
          if (d.session.docIdForPath(path) === undefined) continue;
          await d.session.renameNote(path, to);
          log.push(`${d.name} renames ${path} to ${to}`);
        } else if (d.session && present.length > 0) {
          // A person deletes what they see: with both online, the devices agree first.
          if (other.session) await settle(a, b, `agreement before a delete (${log.at(-1)})`);
          const now = files(d);
          const path = random.pick(now);
          const docId = d.session.docIdForPath(path);
          if (docId === undefined) continue;
          const text = readFileSync(join(d.folder, path), "utf8");
          await d.session.deleteNote(path);
          deletedDocs.add(docId);
          deletedTitles.add(titleOf(text));
          markersIn(text).forEach((word) => exempt.add(word));
          log.push(`${d.name} deletes ${path}`);
          // Either device may create a note at that name again.
          if (!names.includes(path)) names.push(path);
          if (other.session) await settle(a, b, `agreement after a delete (${log.at(-1)})`);
        }
      }

      for (const d of devices) if (!d.session) await goOnline(setup.service, d, workspace);
      const final = await settle(a, b, `both devices to settle after:\n${log.join("\n")}`);

      // Text that reached a note before a person deleted it went with the note.
      for (const note of await setup.service.controls.notes(workspace.id)) {
        if (deletedDocs.has(note.docId)) markersIn(note.markdown ?? "").forEach((word) => exempt.add(word));
      }
      const context = `seed ${seed} after:\n${log.join("\n")}`;
      expect(folderFiles(b.folder), context).toEqual(final);
      const everything = Object.values(final).join("\n");
      const lost = [...markers].filter((word) => !exempt.has(word) && !new RegExp(`\\b${word}\\b`).test(everything));
      expect(lost, context).toEqual([]);
      for (const path of Object.keys(final)) expect(path, context).toMatch(/^[^/]+\.md$/);
      for (const d of devices) {
        const trashed = existsSync(d.trashDir) ? readdirSync(d.trashDir).map((name) => readFileSync(join(d.trashDir, name), "utf8")) : [];
        expect(trashed.map(titleOf).filter((title) => !deletedTitles.has(title)), context).toEqual([]);
      }
      // Nothing multiplies: each create or kept copy adds at most a file or two.
      expect(Object.keys(final).length, context).toBeLessThan(NOTES + 3 * STEPS);
      for (const d of devices) await goOffline(d);
    }, 180_000);
  }
});
