import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createFileAdapter } from "../library/file-adapter";
import type { LibrarySource } from "../library/state";
import { createNodePort } from "../library/testing/node-port";
import { createAccountService, type AccountService } from "./account";
import { contentHash } from "../model/hash";
import { loadWorkspaceSnapshot, readLocalNoteTexts } from "./linkinputs";
import { compareFolderWithWorkspace, samePlan, summarizeLinkPlan } from "./linkplan";
import type { Workspace } from "./records";
import { memoryKeychain } from "./test-support";

// Small pages, so every snapshot is read across several of them.
let service: StandIn;
let account: AccountService;
let temp: string;
beforeAll(async () => {
  service = await startStandIn({ snapshotPageSize: 2, versionPageSize: 2, maxVersionBytes: 64, controlRoute: true });
  account = createAccountService(service.origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp("links@example.test", "correct horse battery");
  temp = mkdtempSync(join(tmpdir(), "tarnel-link-"));
});
afterAll(async () => {
  await service.close();
  rmSync(temp, { recursive: true, force: true });
});

function folder(name: string, files: Record<string, string>): LibrarySource {
  const path = join(temp, name);
  mkdirSync(path, { recursive: true });
  for (const [relative, text] of Object.entries(files)) {
    mkdirSync(join(path, relative, ".."), { recursive: true });
    writeFileSync(join(path, relative), text);
  }
  return { id: name, path, kind: "folder", name };
}

const adapter = createFileAdapter(createNodePort({ appDataDir: join(tmpdir(), "unused"), trashDir: join(tmpdir(), "unused") }));

async function plan(source: LibrarySource, workspace: Workspace) {
  const [local, cloud] = await Promise.all([readLocalNoteTexts(adapter, source), loadWorkspaceSnapshot(account.api, workspace.id)]);
  return compareFolderWithWorkspace(local, cloud);
}

describe("link plans of a real folder against the service's workspace", () => {
  let workspace: Workspace;
  let source: LibrarySource;
  const ids: Record<string, string> = {};

  beforeAll(async () => {
    workspace = await account.api.workspaces.create({ name: "Plans" });
    const w = workspace.id;
    ids.plan = service.controls.createNote(w, "plan.md", "# Plan\n");
    ids.draft = service.controls.createNote(w, "Draft.md", "cloud draft\n");
    ids.old = service.controls.createNote(w, "Old.md", "old\n");
    ids.gone = service.controls.createNote(w, "Gone.md", "gone\n");
    ids.cloud = service.controls.createNote(w, "Cloud.md", "only in the cloud\n");
    await service.controls.tombstoneNote(w, ids.old, 1000);
    await service.controls.tombstoneNote(w, ids.gone, 2000);
    source = folder("plans", {
      "Plan.md": "# Plan\n",
      "Draft.md": "local draft\n",
      "Draft (local copy).md": "an older copy\n",
      "Old.md": "old, kept here\n",
      "sub/Local.md": "only here\n",
      "notes.txt": "not a note",
    });
  });

  it("pairs files and notes across every kind", async () => {
    const items = await plan(source, workspace);
    expect(items.map((item) => [item.kind, item.path, item.cloud?.docId])).toEqual([
      ["cloud-only", "Cloud.md", ids.cloud],
      ["local-only", "Draft (local copy).md", undefined],
      ["conflict", "Draft.md", ids.draft],
      ["tombstone", "Old.md", ids.old],
      ["identical", "Plan.md", ids.plan],
      ["local-only", "sub/Local.md", undefined],
    ]);
    const conflict = items[2];
    expect(conflict?.localCopyPath).toBe("Draft (local copy 2).md");
    expect(conflict?.cloudCopyPath).toBe("Draft (cloud copy).md");
    expect(conflict?.cloud?.contentHash).toBe(contentHash("cloud draft\n"));
    expect(summarizeLinkPlan(items)).toEqual({ upload: 3, download: 1, identical: 1, conflicts: 1, tombstones: 1 });
  });

  it("sees a plan go stale when either side changes", async () => {
    const reviewed = await plan(source, workspace);
    expect(samePlan(reviewed, await plan(source, workspace))).toBe(true);

    await service.controls.updateText(workspace.id, ids.cloud!, "edited elsewhere\n");
    const afterCloudEdit = await plan(source, workspace);
    expect(samePlan(reviewed, afterCloudEdit)).toBe(false);

    writeFileSync(join(source.path, "Plan.md"), "# Plan, edited\n");
    expect(samePlan(afterCloudEdit, await plan(source, workspace))).toBe(false);
  });

  it("renames a workspace note once per client mutation", async () => {
    const rename = (clientMutationId: string, relativePath: string) =>
      account.api.mobile.note.rename({ workspaceId: workspace.id, clientMutationId, docId: ids.draft!, relativePath });
    await rename("m-1", "Draft (cloud copy).md");
    await rename("m-1", "Somewhere else.md");
    const snapshot = await loadWorkspaceSnapshot(account.api, workspace.id);
    expect(snapshot.find((note) => note.docId === ids.draft)?.relativePath).toBe("Draft (cloud copy).md");
    await expect(
      account.api.mobile.note.rename({
        workspaceId: workspace.id,
        clientMutationId: "m-2",
        docId: "automerge:none",
        relativePath: "x.md",
      }),
    ).rejects.toMatchObject({ code: "NOT_FOUND" });
  });

  it("plans nothing for an empty folder and an empty workspace", async () => {
    const empty = await account.api.workspaces.create({ name: "Empty" });
    expect(await plan(folder("empty", {}), empty)).toEqual([]);
  });
});

describe("versions of a note", () => {
  it("keeps checkpoints newest first, in pages, and refuses oversized ones", async () => {
    const workspace = await account.api.workspaces.create({ name: "Versions" });
    const docId = service.controls.createNote(workspace.id, "v.md", "v0");
    for (const markdown of ["v1", "v2", "v3"]) {
      await account.api.versions.checkpoint({ workspaceId: workspace.id, docId, markdown });
    }
    const first = await account.api.versions.list({ workspaceId: workspace.id, docId });
    expect(first.versions).toHaveLength(2);
    const second = await account.api.versions.list({ workspaceId: workspace.id, docId, cursor: first.nextCursor ?? undefined });
    expect(second.nextCursor ?? null).toBeNull();
    const texts = await Promise.all(
      [...first.versions, ...second.versions].map(
        async (v) => (await account.api.versions.get({ workspaceId: workspace.id, docId, versionId: v.versionId })).markdown,
      ),
    );
    expect(texts).toEqual(["v3", "v2", "v1"]);
    expect(first.versions[0]).toMatchObject({ origin: "checkpoint", sizeBytes: 2 });

    await expect(
      account.api.versions.checkpoint({ workspaceId: workspace.id, docId, markdown: "x".repeat(65) }),
    ).rejects.toMatchObject({ code: "PAYLOAD_TOO_LARGE", status: 413 });
    const huge = service.controls.addVersion(workspace.id, docId, "y".repeat(100));
    await expect(account.api.versions.get({ workspaceId: workspace.id, docId, versionId: huge })).rejects.toMatchObject({
      code: "PAYLOAD_TOO_LARGE",
    });
  });
});

describe("the control route", () => {
  const control = (name: string, init: RequestInit) => fetch(`${service.origin}/__control/${name}`, { method: "POST", ...init });
  const json = { "content-type": "application/json" };

  it("runs a control for a loopback driver", async () => {
    const workspace = await account.api.workspaces.create({ name: "Driven" });
    const created = await control("createNote", { headers: json, body: JSON.stringify([workspace.id, "c.md", "from the driver"]) });
    expect(created.status).toBe(200);
    const docId = (await created.json()) as string;
    const snapshot = await loadWorkspaceSnapshot(account.api, workspace.id);
    expect(snapshot).toEqual([expect.objectContaining({ docId, relativePath: "c.md", markdown: "from the driver" })]);
    expect(await (await control("counters", { headers: json, body: "[]" })).json()).toEqual(service.controls.counters());
  });

  it.each([
    ["a page's request", { headers: { ...json, origin: "tarnel://localhost" }, body: "[]" }, 403],
    ["a body that needs no preflight", { headers: { "content-type": "text/plain" }, body: "[]" }, 403],
    ["a GET", { method: "GET", headers: json }, 403],
  ])("refuses %s", async (_label, init, status) => {
    expect((await control("counters", init as RequestInit)).status).toBe(status);
  });

  it("answers 404 for an unknown control", async () => {
    expect((await control("toString", { headers: json, body: "[]" })).status).toBe(404);
  });
});
