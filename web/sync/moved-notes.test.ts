// A note renamed on one device while the other has it open: the other's
// session tells the page where the file went, so the open note's edits,
// pushed under the new name, reach both folders once.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { createDevice, folderFiles, goOffline, goOnline, settle, until, useServiceWithTwoAccounts } from "./testing/devices";

const setup = useServiceWithTwoAccounts("tarnel-moved-");

const PLAN = "# Plan\n\nFirst step.\n\nSecond step.\n";

describe("a note renamed on another device", () => {
  it("is reported as moved once its file is at the new name, and edits sent under that name land there once", async () => {
    const workspace = await setup.owner.account.api.workspaces.create({ name: "Moves" });
    setup.service.controls.addMember(workspace.id, setup.member.email);
    const a = createDevice(setup.temp, "a", setup.owner.account);
    const b = createDevice(setup.temp, "b", setup.member.account);
    mkdirSync(join(a.folder, "Shared"));
    writeFileSync(join(a.folder, "Shared/Plan.md"), PLAN);
    writeFileSync(join(a.folder, "Other.md"), "# Other\n");
    await goOnline(setup.service, a, workspace);
    await until(() => !a.pending, "the notes on the service");
    await goOnline(setup.service, b, workspace);
    await settle(a, b, "both devices to hold the notes");

    await a.session!.renameNote("Shared/Plan.md", "Shared/Renamed plan.md");
    // The device that asked for the rename moves its open note itself.
    expect(a.moves).toEqual([]);
    await until(() => b.moves.length > 0, "the move on the second device");
    expect(b.moves).toEqual([{ from: "Shared/Plan.md", to: "Shared/Renamed plan.md", text: PLAN }]);

    // What the open note pushes next goes under the name it was told of, against the text it last had.
    const typed = PLAN.replace("Second step.", "Second step, typed on b.");
    await b.session!.updateNoteContent("Shared/Renamed plan.md", typed, PLAN);
    const files = await settle(a, b, "both folders to settle equal");
    expect(files).toEqual({ "Other.md": "# Other\n", "Shared/Renamed plan.md": typed });
    expect(b.moves).toHaveLength(1);
    expect(folderFiles(b.folder)).toEqual(files);
    await goOffline(a);
    await goOffline(b);
  }, 60_000);
});
