import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { LibrarySource } from "../../library";
import { LINK_PLAN_CHANGED_MESSAGE, LinkPlanChangedError, type LinkPlanItem } from "../../sync/linkplan";
import type { Workspace } from "../../sync/records";
import {
  conflictLine,
  createLinkFlow,
  reviewSummary,
  sameName,
  tombstoneLine,
  unboundWorkspaces,
  WORKSPACE_GONE_MESSAGE,
  type LinkFlowOptions,
} from "./link-flow";
import { deferred } from "../../platform/test-deferred";

const folder: LibrarySource = { id: "s1", kind: "folder", name: "Notes", path: "/home/u/Notes" };
const team: Workspace = { id: "w-team-0001", name: "Team", role: "owner", indexDocUrl: "automerge:team" };
const other: Workspace = { id: "w-other-002", name: "Other", role: "editor", indexDocUrl: "automerge:other" };
const localOnly = (path: string): LinkPlanItem => ({ kind: "local-only", path, localText: `# ${path}` });

function setUp(overrides: Partial<LinkFlowOptions> = {}) {
  const applying: boolean[] = [];
  const options: LinkFlowOptions = {
    workspaces: () => [team, other],
    onCompare: vi.fn(async () => [localOnly("a.md")]),
    onConfirmLink: vi.fn(async () => undefined),
    onChooseDownloadFolder: vi.fn(async () => folder),
    onApplyingChange: (value) => applying.push(value),
    onRenameWorkspace: vi.fn(),
    onDeleteWorkspace: vi.fn(),
    ...overrides,
  };
  const state = createRoot(() => createLinkFlow(options));
  return { state, options, applying };
}

describe("the link flow", () => {
  it("goes from choose to review without comparing for a new workspace, and applies an empty plan", async () => {
    const { state, options, applying } = setUp();
    state.startLinkFlow(folder);
    await state.continueLinkFlow();
    expect(state.flow()?.step).toBe("choose"); // nothing chosen yet

    state.choose({ kind: "create" });
    await state.continueLinkFlow();
    expect(state.flow()).toMatchObject({ step: "review", items: [] });
    expect(options.onCompare).not.toHaveBeenCalled();

    await state.applyLinkFlow();
    expect(options.onConfirmLink).toHaveBeenCalledWith(folder, { kind: "create" }, [], "cloud");
    expect(state.flow()).toBeUndefined();
    expect(applying).toEqual([true, false]);
  });

  it("drops a comparison's answer once its flow was closed or started again, even for the same folder", async () => {
    const answers = [deferred<LinkPlanItem[]>(), deferred<LinkPlanItem[]>()];
    let call = 0;
    const { state } = setUp({ onCompare: () => answers[call++]!.promise });

    state.startLinkFlow(folder);
    state.choose({ kind: "connect", workspaceId: team.id });
    const first = state.continueLinkFlow();
    expect(state.flow()?.step).toBe("compare");
    state.closeLinkFlow();

    state.startLinkFlow(folder);
    state.choose({ kind: "connect", workspaceId: other.id });
    const second = state.continueLinkFlow();
    answers[0]!.resolve([localOnly("from-team.md")]);
    await first;
    expect(state.flow()).toMatchObject({ step: "compare", choice: { workspaceId: other.id } });

    answers[1]!.resolve([localOnly("from-other.md")]);
    await second;
    expect(state.flow()).toMatchObject({ step: "review", items: [{ path: "from-other.md" }] });

    // Closed while comparing: the answer opens nothing.
    const late = deferred<LinkPlanItem[]>();
    const closed = setUp({ onCompare: () => late.promise }).state;
    closed.startLinkFlow(folder);
    closed.choose({ kind: "connect", workspaceId: team.id });
    const pending = closed.continueLinkFlow();
    closed.closeLinkFlow();
    late.reject(new Error("offline"));
    await pending;
    expect(closed.flow()).toBeUndefined();
  });

  it("returns to choose with the message when a comparison fails, and shows the next review without it", async () => {
    const onCompare = vi.fn<LinkFlowOptions["onCompare"]>().mockRejectedValueOnce(new Error("Sign in to connect a folder."));
    onCompare.mockResolvedValueOnce([localOnly("a.md")]);
    const { state } = setUp({ onCompare });
    state.startLinkFlow(folder);
    state.choose({ kind: "connect", workspaceId: team.id });
    await state.continueLinkFlow();
    expect(state.flow()).toMatchObject({ step: "choose", items: [], error: "Sign in to connect a folder." });

    await state.continueLinkFlow();
    expect(state.flow()?.step).toBe("review");
    expect(state.flow()?.error).toBeUndefined();
  });

  it("stays at choose when the chosen workspace is no longer listed", async () => {
    const { state, options } = setUp({ workspaces: () => [other] });
    state.startLinkFlow(folder);
    state.choose({ kind: "connect", workspaceId: team.id });
    await state.continueLinkFlow();
    expect(state.flow()).toMatchObject({ step: "choose", error: WORKSPACE_GONE_MESSAGE });
    expect(options.onCompare).not.toHaveBeenCalled();
  });

  it("replaces the review with the refreshed plan when the plan changed, keeping the policy, and confirms it next time", async () => {
    const refreshed = [localOnly("a.md"), localOnly("added.md")];
    const onConfirmLink = vi
      .fn<LinkFlowOptions["onConfirmLink"]>()
      .mockRejectedValueOnce(new LinkPlanChangedError(refreshed))
      .mockResolvedValueOnce(undefined);
    const { state, applying } = setUp({ onConfirmLink });
    state.startLinkFlow(folder);
    state.choose({ kind: "connect", workspaceId: team.id });
    await state.continueLinkFlow();
    state.setPolicy("local");

    await state.applyLinkFlow();
    expect(state.flow()).toMatchObject({ step: "review", items: refreshed, error: LINK_PLAN_CHANGED_MESSAGE });
    expect(state.policy()).toBe("local");

    await state.applyLinkFlow();
    expect(onConfirmLink).toHaveBeenLastCalledWith(folder, { kind: "connect", workspaceId: team.id }, refreshed, "local");
    expect(state.flow()).toBeUndefined();
    expect(applying).toEqual([true, false, true, false]);
  });

  it("keeps the plan under review when confirming fails otherwise, and cannot be closed while applying", async () => {
    const confirm = deferred<void>();
    const { state } = setUp({ onConfirmLink: () => confirm.promise });
    state.startLinkFlow(folder);
    state.choose({ kind: "connect", workspaceId: team.id });
    await state.continueLinkFlow();
    const applied = state.applyLinkFlow();
    expect(state.flow()?.step).toBe("apply");
    state.closeLinkFlow();
    expect(state.flow()?.step).toBe("apply");

    confirm.reject(new Error("This workspace is already connected to another folder on this computer."));
    await applied;
    expect(state.flow()).toMatchObject({ step: "review", items: [{ path: "a.md" }] });
    expect(state.flow()?.error).toMatch(/already connected/);
  });

  it("starts every flow with the cloud keeping the filename", async () => {
    const { state } = setUp();
    state.startLinkFlow(folder);
    state.setPolicy("local");
    state.startLinkFlow(folder);
    expect(state.policy()).toBe("cloud");
    state.setPolicy("local");
    await state.addWorkspaceToMac(team);
    expect(state.policy()).toBe("cloud");
  });
});

describe("adding a cloud workspace to this computer", () => {
  it("compares the chosen folder at once, for the fixed workspace", async () => {
    const { state, options } = setUp();
    await state.addWorkspaceToMac(team);
    expect(options.onCompare).toHaveBeenCalledWith(folder, team);
    expect(state.flow()).toMatchObject({ step: "review", fixedWorkspace: team, choice: { kind: "connect", workspaceId: team.id } });
  });

  it("does nothing when no folder is chosen, and shows a failure on the tab until the next attempt", async () => {
    const onChooseDownloadFolder = vi
      .fn<LinkFlowOptions["onChooseDownloadFolder"]>()
      .mockResolvedValueOnce(undefined)
      .mockRejectedValueOnce(new Error("That folder is already connected to another workspace."))
      .mockResolvedValueOnce(undefined);
    const { state } = setUp({ onChooseDownloadFolder });
    await state.addWorkspaceToMac(team);
    expect(state.flow()).toBeUndefined();
    expect(state.tabError()).toBeUndefined();

    await state.addWorkspaceToMac(team);
    expect(state.flow()).toBeUndefined();
    expect(state.tabError()).toBe("That folder is already connected to another workspace.");

    await state.addWorkspaceToMac(team);
    expect(state.tabError()).toBeUndefined();
  });
});

describe("the workspace forms", () => {
  it("renames only to a new, non-blank name, and closes the form in every case", () => {
    // [typed, name sent or nothing]
    const cases: Array<[string, string | undefined]> = [
      ["  Team  ", undefined],
      ["   ", undefined],
      ["", undefined],
      ["  Team notes ", "Team notes"],
      ["team", "team"],
    ];
    for (const [typed, sent] of cases) {
      const { state, options } = setUp();
      state.openRename(team);
      expect(state.renameForm()?.name).toBe("Team");
      state.editRename(typed);
      state.submitRename();
      expect(state.renameForm(), typed).toBeUndefined();
      if (sent === undefined) expect(options.onRenameWorkspace, typed).not.toHaveBeenCalled();
      else expect(options.onRenameWorkspace).toHaveBeenCalledWith(team, sent);
    }
  });

  it("deletes only when the name is typed exactly, and otherwise stays open", () => {
    const { state, options } = setUp();
    state.openDelete(team);
    expect(state.deleteForm()?.typed).toBe("");
    for (const typed of ["", "team", "TEAM", "Team ", " Team"]) {
      state.editDelete(typed);
      expect(state.canDelete(), typed).toBe(false);
      state.submitDelete();
    }
    expect(options.onDeleteWorkspace).not.toHaveBeenCalled();
    expect(state.deleteForm()).toBeDefined();

    state.editDelete("Team");
    expect(state.canDelete()).toBe(true);
    state.submitDelete();
    expect(options.onDeleteWorkspace).toHaveBeenCalledWith(team);
    expect(state.deleteForm()).toBeUndefined();
  });
});

describe("what the flow shows", () => {
  it("offers only workspaces no folder is bound to, and matches names regardless of case", () => {
    const bound: LibrarySource = { ...folder, id: "s2", sync: { workspaceId: other.id, indexDocUrl: "automerge:other" } };
    expect(unboundWorkspaces([team, other], [folder, bound])).toEqual([team]);
    expect(sameName("Team", "tEAM")).toBe(true);
    expect(sameName("Team", "Teams")).toBe(false);
  });

  it("counts a new workspace's upload from the folder's notes, and a connection's from its plan", () => {
    const base = { source: folder, step: "review" as const, items: [localOnly("a.md"), localOnly("b.md")] };
    expect(reviewSummary({ ...base, choice: { kind: "create" } }, 7)).toEqual({ upload: 7, download: 0, identical: 0, conflicts: 0, tombstones: 0 });
    const tombstone: LinkPlanItem = { kind: "tombstone", path: "old.md", localText: "x", cloud: { docId: "d", relativePath: "old.md", markdown: "x", contentHash: "h", deletedAt: 5 } };
    expect(reviewSummary({ ...base, choice: { kind: "connect", workspaceId: team.id }, items: [tombstone] }, 7)).toEqual({
      upload: 1,
      download: 0,
      identical: 0,
      conflicts: 0,
      tombstones: 1,
    });
  });

  it("words the tombstone and conflict lines by number and policy", () => {
    expect(tombstoneLine(1)).toBe("1 local file matches a deleted cloud note and will be re-added to the workspace.");
    expect(tombstoneLine(3)).toBe("3 local files match a deleted cloud note and will be re-added to the workspace.");
    expect(conflictLine(1, "cloud")).toBe("1 second copy will be created on this computer.");
    expect(conflictLine(2, "local")).toBe("2 second copies will be created in the cloud.");
  });
});
