/**
 * The Library tab's link flow and workspace forms as plain state: linking a
 * folder to a cloud workspace (choose, compare, review, apply), adding a
 * cloud workspace to this computer, and the rename and delete forms of a
 * workspace. No DOM: the tab renders what this module holds and calls its
 * operations; comparing, confirming and choosing a folder are callbacks.
 */
import { createSignal } from "solid-js";
import type { LibrarySource } from "../../library";
import { summarizeLinkPlan, type ConflictPolicy, type LinkChoice, type LinkPlanItem, type LinkSummary } from "../../sync/linkplan";
import type { Workspace } from "../../sync/records";
import { messageOf } from "../../platform/errors";

export type LinkStep = "choose" | "compare" | "review" | "apply";

/** The link flow in progress; at most one at a time. Replaced whole at every change. */
export interface LinkFlow {
  /** The folder being linked; for a workspace being added, possibly a folder not yet in the library. */
  source: LibrarySource;
  choice: LinkChoice;
  /** The workspace whose row started the flow. */
  fixedWorkspace?: Workspace;
  step: LinkStep;
  /** The plan under review. */
  items: LinkPlanItem[];
  error?: string;
}

export const WORKSPACE_GONE_MESSAGE = "This workspace is no longer available.";

export interface LinkFlowOptions {
  /** The workspaces last loaded from the service. */
  workspaces: () => readonly Workspace[];
  onCompare: (source: LibrarySource, workspace: Workspace) => Promise<LinkPlanItem[]>;
  onConfirmLink: (source: LibrarySource, choice: LinkChoice, items: LinkPlanItem[], policy: ConflictPolicy) => Promise<void>;
  onChooseDownloadFolder: (workspace: Workspace) => Promise<LibrarySource | undefined>;
  onApplyingChange: (applying: boolean) => void;
  onRenameWorkspace: (workspace: Workspace, name: string) => unknown;
  onDeleteWorkspace: (workspace: Workspace) => unknown;
}

export interface RenameForm {
  workspace: Workspace;
  name: string;
}

export interface DeleteForm {
  workspace: Workspace;
  typed: string;
}

/** A `LinkPlanChangedError`, recognised by its name so that one thrown across a module copy counts too. */
function refreshedPlanOf(error: unknown): LinkPlanItem[] | undefined {
  if (!(error instanceof Error) || error.name !== "LinkPlanChangedError") return undefined;
  const items = (error as { refreshedItems?: unknown }).refreshedItems;
  return Array.isArray(items) ? (items as LinkPlanItem[]) : undefined;
}

export function createLinkFlow(options: LinkFlowOptions) {
  const [flow, setFlow] = createSignal<LinkFlow>();
  const [policy, setPolicy] = createSignal<ConflictPolicy>("cloud");
  const [tabError, setTabError] = createSignal<string>();
  const [renameForm, setRenameForm] = createSignal<RenameForm>();
  const [deleteForm, setDeleteForm] = createSignal<DeleteForm>();

  const workspaceById = (id: string) => options.workspaces().find((workspace) => workspace.id === id);

  function startLinkFlow(folder: LibrarySource): void {
    setPolicy("cloud");
    setFlow({ source: folder, choice: { kind: "unselected" }, step: "choose", items: [] });
  }

  function choose(choice: LinkChoice): void {
    const current = flow();
    if (current?.step === "choose") setFlow({ ...current, choice });
  }

  /** Closes the flow from any step but "apply". */
  function closeLinkFlow(): void {
    if (flow()?.step !== "apply") setFlow(undefined);
  }

  async function continueLinkFlow(): Promise<void> {
    const current = flow();
    if (!current || current.step !== "choose" || current.choice.kind === "unselected") return;
    if (current.choice.kind === "create") {
      setFlow({ ...current, step: "review", items: [], error: undefined });
      return;
    }
    const workspace = workspaceById(current.choice.workspaceId);
    if (!workspace) {
      setFlow({ ...current, error: WORKSPACE_GONE_MESSAGE });
      return;
    }
    const comparing: LinkFlow = { ...current, step: "compare", error: undefined };
    setFlow(comparing);
    let items: LinkPlanItem[];
    try {
      items = await options.onCompare(comparing.source, workspace);
    } catch (error) {
      if (flow() === comparing) setFlow({ ...comparing, step: "choose", items: [], error: messageOf(error) });
      return;
    }
    // An answer for a flow that was closed or started again (perhaps for the
    // same folder with another workspace) belongs to no review on screen.
    if (flow() === comparing) setFlow({ ...comparing, step: "review", items, error: undefined });
  }

  async function applyLinkFlow(): Promise<void> {
    const current = flow();
    if (!current || current.step !== "review" || current.choice.kind === "unselected") return;
    const applying: LinkFlow = { ...current, step: "apply", error: undefined };
    setFlow(applying);
    options.onApplyingChange(true);
    try {
      await options.onConfirmLink(applying.source, applying.choice, applying.items, policy());
      if (flow() === applying) setFlow(undefined);
    } catch (error) {
      const refreshed = refreshedPlanOf(error);
      if (flow() === applying) setFlow({ ...applying, step: "review", items: refreshed ?? applying.items, error: messageOf(error) });
    } finally {
      options.onApplyingChange(false);
    }
  }

  async function addWorkspaceToMac(workspace: Workspace): Promise<void> {
    setTabError(undefined);
    let folder: LibrarySource | undefined;
    try {
      folder = await options.onChooseDownloadFolder(workspace);
    } catch (error) {
      setTabError(messageOf(error));
      return;
    }
    if (!folder) return;
    setPolicy("cloud");
    setFlow({
      source: folder,
      choice: { kind: "connect", workspaceId: workspace.id },
      fixedWorkspace: workspace,
      step: "choose",
      items: [],
    });
    await continueLinkFlow();
  }

  function openRename(workspace: Workspace): void {
    setRenameForm({ workspace, name: workspace.name });
  }

  function editRename(name: string): void {
    const form = renameForm();
    if (form) setRenameForm({ ...form, name });
  }

  /** Sends a trimmed name only when it is a new one; closes the form in every case. */
  function submitRename(): void {
    const form = renameForm();
    if (!form) return;
    setRenameForm(undefined);
    const name = form.name.trim();
    if (name !== "" && name !== form.workspace.name) options.onRenameWorkspace(form.workspace, name);
  }

  function openDelete(workspace: Workspace): void {
    setDeleteForm({ workspace, typed: "" });
  }

  function editDelete(typed: string): void {
    const form = deleteForm();
    if (form) setDeleteForm({ ...form, typed });
  }

  /** The confirmation must be the workspace's name exactly, case and blanks included. */
  const canDelete = () => {
    const form = deleteForm();
    return form !== undefined && form.typed === form.workspace.name;
  };

  function submitDelete(): void {
    const form = deleteForm();
    if (!form || !canDelete()) return;
    setDeleteForm(undefined);
    options.onDeleteWorkspace(form.workspace);
  }

  return {
    flow,
    policy,
    setPolicy,
    tabError,
    startLinkFlow,
    choose,
    closeLinkFlow,
    continueLinkFlow,
    applyLinkFlow,
    addWorkspaceToMac,
    renameForm,
    openRename,
    editRename,
    submitRename,
    closeRename: () => setRenameForm(undefined),
    deleteForm,
    openDelete,
    editDelete,
    canDelete,
    submitDelete,
    closeDelete: () => setDeleteForm(undefined),
  };
}

export type LinkFlowState = ReturnType<typeof createLinkFlow>;

// --- what the flow shows ---------------------------------------------------------

/** Names compared as the user reads them: lower-cased by locale rules. */
export function sameName(a: string, b: string): boolean {
  return a.toLocaleLowerCase() === b.toLocaleLowerCase();
}

/** The workspaces bound to no source of the library, in their listed order. */
export function unboundWorkspaces(workspaces: readonly Workspace[], sources: readonly LibrarySource[]): Workspace[] {
  const bound = new Set(sources.flatMap((source) => (source.sync ? [source.sync.workspaceId] : [])));
  return workspaces.filter((workspace) => !bound.has(workspace.id));
}

/** The workspace a flow compares with or links to, when the choice names one. */
export function flowWorkspace(flow: LinkFlow, workspaces: readonly Workspace[]): Workspace | undefined {
  if (flow.fixedWorkspace) return flow.fixedWorkspace;
  const choice = flow.choice;
  return choice.kind === "connect" ? workspaces.find((workspace) => workspace.id === choice.workspaceId) : undefined;
}

/** The review's numbers; a new workspace uploads every note the library lists for the folder. */
export function reviewSummary(flow: LinkFlow, notesInFolder: number): LinkSummary {
  if (flow.choice.kind === "create") return { upload: notesInFolder, download: 0, identical: 0, conflicts: 0, tombstones: 0 };
  return summarizeLinkPlan(flow.items);
}

export function tombstoneLine(tombstones: number): string {
  return `${tombstones} local ${tombstones === 1 ? "file matches" : "files match"} a deleted cloud note and will be re-added to the workspace.`;
}

export function conflictLine(conflicts: number, policy: ConflictPolicy): string {
  return `${conflicts} second ${conflicts === 1 ? "copy" : "copies"} will be created ${policy === "cloud" ? "on this computer" : "in the cloud"}.`;
}

export function flowHeading(flow: LinkFlow): string {
  return flow.fixedWorkspace ? `Add “${flow.fixedWorkspace.name}” to this computer` : `Connect “${flow.source.name}”`;
}
