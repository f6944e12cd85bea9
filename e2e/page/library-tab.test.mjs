// The settings screen's Library tab in Chromium on the product's style
// sheet, with a fixture of library and sync state: the folder rows with
// their states, retries, diagnostics, history and menus, the cloud
// workspaces and deleted notes; the link flow through choose, compare,
// review and apply with its conflict policy and a plan that changed; adding
// a workspace to this computer; and the workspace forms, whose Escape
// closes the form and not the screen.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import solid from "vite-plugin-solid";
import { buildFixtureWithAppSheet } from "../lib/fixture-build.mjs";
import { servedInChromium } from "../lib/chromium.mjs";
import { serveDist } from "../lib/static-server.mjs";
import { repoRoot } from "../lib/env.mjs";

const site = servedInChromium(async () => serveDist(await buildFixtureWithAppSheet("library-tab-fixture", { plugins: [solid()] })));

const NOW = Date.now();
const binding = (workspaceId, workspaceName) => ({ workspaceId, indexDocUrl: `automerge:${workspaceId}`, workspaceName });
const drafts = { id: "f-drafts", kind: "folder", name: "Drafts", path: "/home/u/Drafts" };
const notes = { id: "f-notes", kind: "folder", name: "Notes", path: "/home/u/Notes", sync: binding("w-team-00001", "Team") };
const research = { id: "f-research", kind: "folder", name: "Research", path: "/home/u/Research", sync: binding("w-research-1", "Research") };
const archive = { id: "f-archive", kind: "folder", name: "Archive", path: "/home/u/Archive" };
const todo = { id: "p-todo", kind: "file", name: "Todo.md", path: "/home/u/Todo.md" };
const workspace = (id, name, role) => ({ id, name, role, indexDocUrl: `automerge:${id}` });
const WORKSPACES = [
  workspace("w-team-00001", "Team", "owner"),
  workspace("w-research-1", "Research", "owner"),
  workspace("w-drafts-0001", "drafts", "editor"),
  workspace("w-shared-0001", "Shared plans", "owner"),
];
const entry = (kind, message, lastAt, count = 1) => ({ kind, ...(message ? { message } : {}), at: lastAt, firstAt: lastAt, lastAt, count });
const STATE = {
  email: "ada@example.com",
  sources: [drafts, notes, research, archive, todo],
  unavailable: ["f-archive"],
  notes: { "f-drafts": 4 },
  workspaces: WORKSPACES,
  statuses: { "f-notes": "online", "f-research": "online" },
  errors: { "f-research": { message: "Socket closed by server", terminal: false, closeCode: 4401, at: Date.UTC(2026, 11, 18, 2, 0, 0) } },
  // How long ago, in ms.
  lastSyncedAt: { "f-notes": 3 * 60_000 },
  deletedNotes: [{ sourceId: "f-notes", docId: "d-plan", relativePath: "old/Plan.md", deletedAt: NOW - 3_600_000, workspaceName: "Team" }],
  history: {
    "f-research": [
      entry("error", "Socket closed by server", Date.UTC(2026, 11, 18, 1, 0, 0), 3),
      entry("recovered", undefined, Date.UTC(2026, 11, 18, 1, 30, 0)),
      entry("merged", "Merged concurrent edits into a.md", Date.UTC(2026, 11, 18, 1, 45, 0)),
    ],
  },
};

const cloud = (path, markdown, deletedAt = null) => ({ docId: `doc-${path}`, relativePath: path, markdown, contentHash: `h-${markdown}`, deletedAt });
const HOSTILE = '<img src="x" onerror="window.__ran = true">';
const PLAN = [
  { kind: "local-only", path: "a.md", localText: "a" },
  { kind: "cloud-only", path: "b.md", cloud: cloud("b.md", "b") },
  { kind: "identical", path: "c.md", localText: "c", cloud: cloud("c.md", "c") },
  { kind: "tombstone", path: "old.md", localText: "old", cloud: cloud("old.md", "old", 5) },
  {
    kind: "conflict",
    path: "Plan.md",
    localText: `# Mine\n${HOSTILE}`,
    cloud: cloud("Plan.md", "# Theirs"),
    localCopyPath: "Plan (local copy).md",
    cloudCopyPath: "Plan (cloud copy).md",
  },
];

async function open({ scheme = "light", state = STATE } = {}) {
  const context = await site.browser.newContext({ viewport: { width: 1100, height: 900 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.url });
  const page = await context.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => window.__ready === true);
  // Times relative to now are set when the page opens: building the fixture may take a while.
  const lastSyncedAt = Object.fromEntries(Object.entries(state.lastSyncedAt ?? {}).map(([id, ago]) => [id, Date.now() - ago]));
  await page.evaluate((value) => window.__library(value), { ...state, lastSyncedAt });
  await page.locator("#settings-heading-library").waitFor();
  return page;
}

const tab = (page) => page.locator(".library-settings");
const row = (page, id) => page.locator(`[data-source-id='${id}']`);
const calls = (page) => page.evaluate(() => window.__calls);
const lastCall = async (page) => (await calls(page)).at(-1);
const queue = (page, name, answers) => page.evaluate(([n, a]) => window.__answers[n].push(...a), [name, answers]);
const release = (page) => page.evaluate(() => window.__release());
const summary = (page) =>
  page.locator(".link-summary > div").evaluateAll((entries) => entries.map((e) => `${e.querySelector("span").textContent} ${e.querySelector("strong").textContent}${e.classList.contains("empty") ? " (empty)" : ""}`));
// A menu opening on a busy machine can still be sliding in, or be closed by
// a row drawn again under it; open it again then, up to three times.
const chooseFromMenu = async (page, menu, item) => {
  for (let attempt = 1; ; attempt += 1) {
    try {
      await page.getByRole("button", { name: menu }).click();
      await page.getByRole("menuitem", { name: item }).click({ timeout: 8000 });
      return;
    } catch (error) {
      if (attempt === 3) throw error;
      await closeOpenMenu(page);
    }
  }
};
// Close a menu left open; with none open, Escape would close the screen.
const closeOpenMenu = async (page) => {
  if ((await page.locator("[role=menu]:visible").count()) > 0) await page.keyboard.press("Escape");
};

describe("the Library tab's lists", () => {
  it("shows each folder's state with the buttons that state calls for", async () => {
    const page = await open();
    const rows = await tab(page)
      .locator(".library-row[data-source-id]")
      .evaluateAll((els) =>
        els.map((el) => [
          el.querySelector(".tree-name").textContent,
          el.querySelector(".sync-badge").dataset.status,
          el.querySelector(".library-row-status").textContent,
          [...el.querySelectorAll(":scope > button.text-link:not(.kebab-trigger)")].map((b) => b.textContent.trim()),
        ]),
      );
    assert.deepEqual(rows, [
      ["Drafts", "offline", "Only on this computer", ["Connect…"]],
      ["Team", "online", "Up to date on this computer · 3 min. ago", []],
      ["Research", "error", "Needs attention — Socket closed by server", ["Retry now"]],
      ["Archive", "offline", "Folder unavailable", ["Try again"]],
    ]);
    assert.equal(await row(page, "f-notes").getAttribute("title"), "/home/u/Notes");
    assert.equal(await row(page, "f-research").locator(".library-row-status.settings-error").count(), 1);

    await row(page, "f-research").getByRole("button", { name: "Retry now" }).click();
    assert.deepEqual(await lastCall(page), ["retry sync", "f-research"]);
    await row(page, "f-archive").getByRole("button", { name: "Try again" }).click();
    assert.deepEqual(await lastCall(page), ["retry folder", "f-archive"]);

    // Pinned files, cloud workspaces bound to no folder, deleted notes.
    assert.deepEqual(await row(page, "p-todo").locator(".settings-source-path").allTextContents(), ["/home/u/Todo.md", "Only on this computer"]);
    const cloudRows = tab(page).locator("[data-workspace-id]");
    assert.deepEqual(await cloudRows.locator(".settings-source-path").allTextContents(), [
      "Not on this computer · editor · w-drafts",
      "Not on this computer · owner · w-shared",
    ]);
    assert.equal(await cloudRows.nth(0).getByRole("button", { name: "Actions for drafts" }).count(), 0, "an editor gets no workspace menu");
    assert.equal(await cloudRows.nth(1).getByRole("button", { name: "Actions for Shared plans" }).count(), 1);
    const deleted = tab(page).locator(".library-deleted-notes .settings-source-row");
    assert.match(await deleted.textContent(), /^old\/Plan\.mdTeam · .+Restore$/);
    await deleted.getByRole("button", { name: "Restore" }).click();
    assert.deepEqual(await lastCall(page), ["restore", "f-notes", "d-plan"]);
    assert.deepEqual(await tab(page).locator(".settings-subhead").allTextContents(), [
      "Folders on this computer",
      "Cloud workspaces not on this computer",
      "Files added separately",
      "Recently Deleted from folders on this computer",
    ]);
    await page.screenshot({ path: join(repoRoot, "build/library-tab-light.png"), fullPage: true });
    await page.close();
  });

  it("copies diagnostics, shows the history newest first and clears it, and runs the source menu", async () => {
    const page = await open({ scheme: "dark" });
    const research = row(page, "f-research");
    await research.getByRole("button", { name: "Copy diagnostics" }).click();
    await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("close code"));
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      [
        "Socket closed by server · close code 4401 · workspace w-research-1 · 2026-12-18T02:00:00.000Z",
        "2026-12-18T01:00:00.000Z Socket closed by server",
        "2026-12-18T01:30:00.000Z recovered",
        "2026-12-18T01:45:00.000Z Merged concurrent edits into a.md",
      ].join("\n"),
    );

    const history = research.locator(".sync-history");
    assert.equal(await history.locator("summary").textContent(), "History (3)");
    assert.equal(await history.locator("ol").isVisible(), false, "the history starts collapsed");
    await history.locator("summary").click();
    const items = await history.locator("li").evaluateAll((els) => els.map((el) => [el.querySelector("span").textContent, el.querySelector("time").textContent]));
    assert.deepEqual(items.map(([text]) => text), ["Merged concurrent edits into a.md", "Connection recovered", "Socket closed by server"]);
    assert.match(items[2][1], / ×3$/);
    assert.doesNotMatch(items[0][1], /×/);
    await page.screenshot({ path: join(repoRoot, "build/library-tab-dark.png"), fullPage: true });
    await history.getByRole("button", { name: "Clear history" }).click();
    assert.deepEqual(await lastCall(page), ["clear history", "f-research"]);

    await page.getByRole("button", { name: "Actions for Research" }).click();
    assert.deepEqual(await page.getByRole("menuitem").allTextContents(), [
      "Disconnect from workspace…",
      "Write changes to Markdown files — Automatically",
      "Rename workspace…",
      "Delete workspace…",
    ]);
    const writes = "Write changes to Markdown files — Automatically";
    await page
      .getByRole("menuitem", { name: writes })
      .click({ timeout: 8000 })
      .catch(async () => {
        await closeOpenMenu(page);
        await chooseFromMenu(page, "Actions for Research", writes);
      });
    assert.deepEqual(await lastCall(page), ["file writes", "f-research", "manual"]);
    await chooseFromMenu(page, "Actions for Research", "Disconnect from workspace…");
    assert.deepEqual(await lastCall(page), ["disconnect", "f-research"]);
    await chooseFromMenu(page, "Actions for Todo.md", "Remove from Library");
    assert.deepEqual(await lastCall(page), ["remove", "p-todo"]);
    await page.close();
  });

  it("offers sign-in instead of connecting or retrying while signed out", async () => {
    // What sign-out leaves: no account, no workspaces, sync stopped; an error recorded before stays.
    const signedOut = { ...STATE, email: undefined, workspaces: [], statuses: {}, lastSyncedAt: {}, deletedNotes: [], history: {} };
    for (const scheme of ["light", "dark"]) {
      const page = await open({ scheme, state: signedOut });
      assert.equal(await tab(page).locator(".settings-hint").first().textContent(), "Folders can stay only on this computer or connect to a cloud workspace to sync across devices.");
      const rows = await tab(page)
        .locator(".library-row[data-source-id]")
        .evaluateAll((els) =>
          els.map((el) => [
            el.querySelector(".tree-name").textContent,
            el.querySelector(".library-row-status").textContent,
            [...el.querySelectorAll(":scope > button.text-link:not(.kebab-trigger)")].map((b) => b.textContent.trim()),
          ]),
        );
      // No "Connect…", and no "Retry now" that could not connect; an unavailable folder can still be tried again.
      assert.deepEqual(rows, [
        ["Drafts", "Only on this computer", []],
        ["Team", "Offline · changes stay local", []],
        ["Research", "Needs attention — Socket closed by server", []],
        ["Archive", "Folder unavailable", ["Try again"]],
      ]);
      await page.screenshot({ path: join(repoRoot, `build/library-tab-signed-out-${scheme}.png`) });
      await tab(page).getByRole("button", { name: "Sign in", exact: true }).click();
      assert.deepEqual(await lastCall(page), ["tab", "account"]);
      await page.close();
    }
  });
});

describe("the link flow", () => {
  it("chooses, compares, reviews conflicts under either policy, and reviews again when the plan changed", async () => {
    for (const scheme of ["light", "dark"]) {
      const page = await open({ scheme });
      await row(page, "f-drafts").getByRole("button", { name: "Connect…" }).click();
      const flow = page.locator(".library-link-flow");
      assert.equal(await flow.locator("h3").textContent(), "Connect “Drafts”");
      assert.equal(await tab(page).locator(".settings-source-list").count(), 0, "the lists give way to the flow");
      assert.deepEqual(await flow.locator(".choice-card").allTextContents(), [
        "+Create a new workspace“Drafts” · owner",
        "☁drafts Same nameeditor · w-drafts",
        "☁Shared plans owner · w-shared",
      ]);
      assert.equal(await flow.locator(".link-same-name").textContent(), "You already have a workspace named “Drafts”. Connecting to it is usually what you want.");
      const next = flow.getByRole("button", { name: "Continue" });
      assert.equal(await next.isDisabled(), true);
      await flow.locator(".choice-card", { hasText: "drafts Same name" }).click();
      assert.equal(await flow.locator(".choice-card.selected").count(), 1);
      await page.screenshot({ path: join(repoRoot, `build/library-tab-choose-${scheme}.png`) });

      await queue(page, "compare", [{ hold: true, items: PLAN }]);
      await next.click();
      assert.equal(await flow.locator(".compare-status p").innerText(), "Comparing Markdown files with drafts…\nLarge folders can take a moment.");
      assert.equal(await flow.locator(".compare-status").getByRole("button", { name: "Cancel" }).count(), 1);
      await release(page);
      await flow.locator(".link-summary").waitFor();
      assert.deepEqual(await summary(page), ["Upload 2", "Download 1", "Identical 1", "Conflicts 1"]);
      assert.equal(await flow.locator(".link-tombstones").textContent(), "1 local file matches a deleted cloud note and will be re-added to the workspace.");
      assert.equal(await flow.locator(".link-conflict-line").textContent(), "1 second copy will be created on this computer.");
      assert.equal(await flow.locator(".conflict-list small").textContent(), "second copy saved as Plan (local copy).md");
      await flow.locator(".choice-card", { hasText: "This computer keeps the filename" }).click();
      assert.equal(await flow.locator(".link-conflict-line").textContent(), "1 second copy will be created in the cloud.");
      assert.equal(await flow.locator(".conflict-list small").textContent(), "second copy saved as Plan (cloud copy).md");
      await flow.getByText("Preview both versions").click();
      assert.deepEqual(await flow.locator(".conflict-preview").allTextContents(), [`# Mine\n${HOSTILE}`, "# Theirs"]);
      assert.equal(await page.evaluate(() => window.__ran), undefined, "a file's text is shown, never run");
      await page.screenshot({ path: join(repoRoot, `build/library-tab-review-${scheme}.png`), fullPage: true });

      // Applying: nothing closes meanwhile; the plan changed, so the new one is reviewed with the policy kept.
      const added = { kind: "local-only", path: "new.md", localText: "new" };
      await queue(page, "confirm", [{ hold: true, changed: [...PLAN, added] }, {}]);
      await flow.getByRole("button", { name: "Connect and sync" }).click();
      assert.equal(await flow.locator("[role='status']").textContent(), "Connecting and syncing…");
      assert.equal(await flow.getByRole("button", { name: "← Back to Library" }).isDisabled(), true);
      assert.equal(await page.getByRole("button", { name: "Close settings" }).isDisabled(), true);
      assert.equal(await page.locator("#settings-tab-account").isDisabled(), true);
      await page.keyboard.press("Escape");
      await release(page);
      await flow.locator(".link-summary").waitFor();
      assert.equal(
        await flow.locator("[role='alert']").textContent(),
        "Error: The folder or workspace changed during review. Check the updated comparison before connecting.",
      );
      assert.deepEqual(await summary(page), ["Upload 3", "Download 1", "Identical 1", "Conflicts 1"]);
      assert.equal(await flow.locator(".link-conflict-line").textContent(), "1 second copy will be created in the cloud.");
      assert.equal(await page.getByRole("button", { name: "Close settings" }).isDisabled(), false);

      await flow.getByRole("button", { name: "Connect and sync" }).click();
      await flow.waitFor({ state: "detached" });
      const confirms = (await calls(page)).filter(([name]) => name === "confirm");
      assert.deepEqual(confirms.at(-1), ["confirm", "f-drafts", { kind: "connect", workspaceId: "w-drafts-0001" }, ["a.md", "b.md", "c.md", "old.md", "Plan.md", "new.md"], "local"]);
      assert.equal((await calls(page)).some(([name]) => name === "close"), false, "Escape while applying kept the screen");
      await row(page, "f-drafts").waitFor();
      await page.close();
    }
  });

  it("reviews a new workspace from the folder's notes, and shows a later review without an earlier failure", async () => {
    const page = await open();
    const flow = page.locator(".library-link-flow");
    await row(page, "f-drafts").getByRole("button", { name: "Connect…" }).click();
    await flow.locator(".choice-card", { hasText: "Create a new workspace" }).click();
    await flow.getByRole("button", { name: "Continue" }).click();
    assert.deepEqual(await summary(page), ["Upload 4", "Download 0 (empty)", "Identical 0 (empty)", "Conflicts 0 (empty)"]);
    assert.equal(await flow.locator(".conflict-choices").count(), 0);
    await flow.getByRole("button", { name: "Create and sync" }).click();
    await flow.waitFor({ state: "detached" });
    assert.deepEqual(await lastCall(page), ["confirm", "f-drafts", { kind: "create" }, [], "cloud"]);

    await row(page, "f-drafts").getByRole("button", { name: "Connect…" }).click();
    await flow.locator(".choice-card", { hasText: "Shared plans" }).click();
    await queue(page, "compare", [{ error: "Register this device before connecting a folder." }, { items: [PLAN[0]] }]);
    await flow.getByRole("button", { name: "Continue" }).click();
    await flow.locator("[role='alert']").waitFor();
    assert.equal(await flow.locator("[role='alert']").textContent(), "Error: Register this device before connecting a folder.");
    assert.equal(await flow.locator(".choice-card.selected").textContent(), "☁Shared plans owner · w-shared");
    await flow.getByRole("button", { name: "Continue" }).click();
    await flow.locator(".link-summary").waitFor();
    assert.equal(await flow.locator("[role='alert']").count(), 0);
    await flow.getByRole("button", { name: "← Back to Library" }).click();
    await row(page, "f-drafts").waitFor();
    await page.close();
  });

  it("adds a cloud workspace to this computer in a chosen folder, and shows a refused folder on the tab", async () => {
    const page = await open();
    const shared = page.locator("[data-workspace-id='w-shared-0001']");
    await queue(page, "folder", [{ error: "That folder is already connected to another workspace." }, {}]);
    await shared.getByRole("button", { name: "Add to this computer…" }).click();
    assert.equal(await tab(page).locator("[role='alert']").textContent(), "Error: That folder is already connected to another workspace.");
    await shared.getByRole("button", { name: "Add to this computer…" }).click();
    await page.waitForFunction(() => window.__calls.filter(([name]) => name === "choose folder").length === 2);
    assert.equal(await tab(page).locator("[role='alert']").count(), 0, "nothing chosen: the error is gone and no flow opens");
    assert.equal(await page.locator(".library-link-flow").count(), 0);

    const target = { id: "new-1", kind: "folder", name: "Plans", path: "/home/u/Plans" };
    await queue(page, "folder", [{ folder: target }]);
    await queue(page, "compare", [{ items: [PLAN[1]] }]);
    await shared.getByRole("button", { name: "Add to this computer…" }).click();
    const flow = page.locator(".library-link-flow");
    assert.equal(await flow.locator("h3").textContent(), "Add “Shared plans” to this computer");
    await flow.locator(".link-summary").waitFor();
    assert.equal(await flow.locator(".choice-card").count(), 0);
    assert.deepEqual(await summary(page), ["Upload 0 (empty)", "Download 1", "Identical 0 (empty)", "Conflicts 0 (empty)"]);
    await flow.getByRole("button", { name: "Connect and sync" }).click();
    await flow.waitFor({ state: "detached" });
    assert.deepEqual(await lastCall(page), ["confirm", "new-1", { kind: "connect", workspaceId: "w-shared-0001" }, ["b.md"], "cloud"]);
    await page.close();
  });
});

describe("the workspace forms", () => {
  it("renames only to a new name, deletes only on the exact name, and Escape closes a form but not the screen", async () => {
    const page = await open();
    const renameForm = page.locator(".workspace-rename-form");
    const field = renameForm.getByRole("textbox", { name: "Workspace name" });

    await chooseFromMenu(page, "Actions for Research", "Rename workspace…");
    await page.waitForFunction(() => document.activeElement?.closest(".workspace-rename-form") != null);
    assert.equal(await field.inputValue(), "Research");
    await field.fill("  Research  ");
    await renameForm.getByRole("button", { name: "Rename" }).click();
    await renameForm.waitFor({ state: "detached" });

    await chooseFromMenu(page, "Actions for Research", "Rename workspace…");
    await page.waitForFunction(() => document.activeElement?.closest(".workspace-rename-form") != null);
    await page.keyboard.press("Escape");
    await renameForm.waitFor({ state: "detached" });
    assert.equal(await page.locator(".settings-screen").isVisible(), true);
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Actions for Research");

    await chooseFromMenu(page, "Actions for Research", "Rename workspace…");
    await field.fill("  Lab ");
    await field.press("Enter");
    await renameForm.waitFor({ state: "detached" });

    const deleteForm = page.locator(".workspace-delete-form");
    await chooseFromMenu(page, "Actions for Shared plans", "Delete workspace…");
    assert.match(await deleteForm.textContent(), /^Deleting this workspace removes cloud access everywhere\. Files on this computer remain\.Type “Shared plans” to confirm/);
    const confirm = deleteForm.getByRole("textbox", { name: "Type “Shared plans” to confirm" });
    const remove = deleteForm.getByRole("button", { name: "Delete workspace" });
    assert.equal(await confirm.inputValue(), "");
    for (const typed of ["", "shared plans", "Shared plans "]) {
      await confirm.fill(typed);
      assert.equal(await remove.isDisabled(), true, JSON.stringify(typed));
    }
    await confirm.press("Enter");
    assert.equal(await deleteForm.isVisible(), true, "a wrong name submits nothing");
    await page.screenshot({ path: join(repoRoot, "build/library-tab-delete-form-light.png"), fullPage: true });
    await confirm.press("Escape");
    await deleteForm.waitFor({ state: "detached" });

    await chooseFromMenu(page, "Actions for Shared plans", "Delete workspace…");
    await confirm.fill("Shared plans");
    await remove.click();
    await deleteForm.waitFor({ state: "detached" });

    const made = (await calls(page)).filter(([name]) => name === "rename" || name === "delete" || name === "close");
    assert.deepEqual(made, [
      ["rename", "w-research-1", "Lab"],
      ["delete", "w-shared-0001"],
    ]);

    // Escape outside a form still closes the screen.
    await page.locator("#settings-tab-library").focus();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__calls.some(([name]) => name === "close"));
    await page.close();
  });
});
