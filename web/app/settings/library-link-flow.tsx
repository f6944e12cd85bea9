/**
 * The Library tab's link flow as the user walks it (choose a workspace,
 * compare, review the plan with its conflict policy, apply) and the
 * rename and delete forms of a workspace. The state lives in `link-flow`;
 * these components only render it and call its operations.
 */
import { For, Match, onCleanup, onMount, Show, Switch, type JSX } from "solid-js";
import type { LibrarySource } from "../../library";
import type { ConflictPolicy, LinkPlanItem } from "../../sync/linkplan";
import type { Workspace } from "../../sync/records";
import { Button, Input } from "../../ui";
import {
  conflictLine,
  flowHeading,
  flowWorkspace,
  reviewSummary,
  sameName,
  tombstoneLine,
  unboundWorkspaces,
  type LinkFlow,
  type LinkFlowState,
} from "./link-flow";

function ChoiceCard(props: {
  name: string;
  value: string;
  selected: boolean;
  glyph?: string;
  onChoose: () => void;
  children: JSX.Element;
}) {
  return (
    <label class="choice-card" classList={{ selected: props.selected }}>
      <input type="radio" name={props.name} value={props.value} checked={props.selected} onChange={() => props.onChoose()} />
      <Show when={props.glyph}>
        <span class="choice-glyph" aria-hidden="true">
          {props.glyph}
        </span>
      </Show>
      <span>{props.children}</span>
    </label>
  );
}

function ChooseStep(props: { state: LinkFlowState; flow: LinkFlow; workspaces: readonly Workspace[]; sources: readonly LibrarySource[] }) {
  const folderName = () => props.flow.source.name;
  const candidates = () => unboundWorkspaces(props.workspaces, props.sources);
  const chosen = (id: string) => props.flow.choice.kind === "connect" && props.flow.choice.workspaceId === id;
  return (
    <>
      <fieldset class="sync-choice-list">
        <legend class="settings-subhead">Choose a cloud workspace</legend>
        <ChoiceCard
          name="link-workspace"
          value="create"
          // The full-width plus is in none of the fonts the app has; the plain one draws.
          glyph="+"
          selected={props.flow.choice.kind === "create"}
          onChoose={() => props.state.choose({ kind: "create" })}
        >
          <strong>Create a new workspace</strong>
          <small>“{folderName()}” · owner</small>
        </ChoiceCard>
        <Show when={candidates().some((workspace) => sameName(workspace.name, folderName()))}>
          <p class="settings-hint link-same-name" role="note">
            You already have a workspace named “{folderName()}”. Connecting to it is usually what you want.
          </p>
        </Show>
        <For each={candidates()}>
          {(workspace) => (
            <ChoiceCard
              name="link-workspace"
              value={workspace.id}
              glyph="☁"
              selected={chosen(workspace.id)}
              onChoose={() => props.state.choose({ kind: "connect", workspaceId: workspace.id })}
            >
              <strong>
                {workspace.name}{" "}
                <Show when={sameName(workspace.name, folderName())}>
                  <mark>Same name</mark>
                </Show>
              </strong>
              <small>
                {workspace.role} · {workspace.id.slice(0, 8)}
              </small>
            </ChoiceCard>
          )}
        </For>
      </fieldset>
      <div class="settings-actions">
        <Button size="sm" variant="outline" onClick={() => props.state.closeLinkFlow()}>
          Cancel
        </Button>
        <Button size="sm" disabled={props.flow.choice.kind === "unselected"} onClick={() => void props.state.continueLinkFlow()}>
          Continue
        </Button>
      </div>
    </>
  );
}

function SummaryEntry(props: { label: string; count: number; class?: string }) {
  return (
    <div class={props.class} classList={{ empty: props.count === 0 }}>
      <strong>{props.count}</strong>
      <span>{props.label}</span>
    </div>
  );
}

function ConflictItem(props: { item: LinkPlanItem; policy: ConflictPolicy }) {
  return (
    <li>
      <div>
        <code>{props.item.path}</code>
        <small>second copy saved as {props.policy === "cloud" ? props.item.localCopyPath : props.item.cloudCopyPath}</small>
      </div>
      <details>
        <summary>Preview both versions</summary>
        <div class="conflict-preview-grid">
          <div>
            <h5>On this computer</h5>
            <pre class="conflict-preview">{props.item.localText ?? ""}</pre>
          </div>
          <div>
            <h5>In the workspace</h5>
            <pre class="conflict-preview">{props.item.cloud?.markdown ?? ""}</pre>
          </div>
        </div>
      </details>
    </li>
  );
}

function ReviewStep(props: { state: LinkFlowState; flow: LinkFlow; notesInFolder: number }) {
  const summary = () => reviewSummary(props.flow, props.notesInFolder);
  const conflicts = () => props.flow.items.filter((item) => item.kind === "conflict");
  const policy = () => props.state.policy();
  return (
    <>
      <div class="link-summary" aria-label="Comparison">
        <SummaryEntry label="Upload" count={summary().upload} />
        <SummaryEntry label="Download" count={summary().download} />
        <SummaryEntry label="Identical" count={summary().identical} />
        <SummaryEntry label="Conflicts" count={summary().conflicts} class="conflicts" />
      </div>
      <Show when={summary().tombstones > 0}>
        <p class="settings-hint link-tombstones">{tombstoneLine(summary().tombstones)}</p>
      </Show>
      <Show when={conflicts().length > 0}>
        <fieldset class="conflict-choices">
          <legend class="settings-subhead">When filenames conflict</legend>
          <ChoiceCard name="conflict-policy" value="cloud" selected={policy() === "cloud"} onChoose={() => props.state.setPolicy("cloud")}>
            <strong>Cloud keeps the filename — Recommended</strong>
          </ChoiceCard>
          <ChoiceCard name="conflict-policy" value="local" selected={policy() === "local"} onChoose={() => props.state.setPolicy("local")}>
            <strong>This computer keeps the filename</strong>
          </ChoiceCard>
        </fieldset>
        <p class="settings-hint link-conflict-line" aria-live="polite">
          {conflictLine(conflicts().length, policy())}
        </p>
        <ul class="conflict-list">
          <For each={conflicts()}>{(item) => <ConflictItem item={item} policy={policy()} />}</For>
        </ul>
      </Show>
      <p class="settings-hint">Nothing changes until you confirm.</p>
      <div class="settings-actions">
        <Button size="sm" variant="outline" onClick={() => props.state.closeLinkFlow()}>
          Cancel
        </Button>
        <Button size="sm" onClick={() => void props.state.applyLinkFlow()}>
          {props.flow.choice.kind === "create" ? "Create and sync" : "Connect and sync"}
        </Button>
      </div>
    </>
  );
}

/** The open link flow, shown instead of the tab's lists. */
export function LinkFlowView(props: {
  state: LinkFlowState;
  flow: LinkFlow;
  workspaces: readonly Workspace[];
  sources: readonly LibrarySource[];
  notesInFolder: number;
}) {
  const step = () => props.flow.step;
  return (
    <div class="library-link-flow">
      <button type="button" class="text-link" disabled={step() === "apply"} onClick={() => props.state.closeLinkFlow()}>
        ← Back to Library
      </button>
      <h3>{flowHeading(props.flow)}</h3>
      <Switch>
        <Match when={step() === "choose" && !props.flow.fixedWorkspace}>
          <ChooseStep state={props.state} flow={props.flow} workspaces={props.workspaces} sources={props.sources} />
        </Match>
        <Match when={step() === "compare"}>
          <div class="compare-status" role="status">
            <span class="settings-spinner" aria-hidden="true" />
            <p>
              <span>Comparing Markdown files with {flowWorkspace(props.flow, props.workspaces)?.name ?? ""}…</span>
              <small>Large folders can take a moment.</small>
            </p>
            <Button size="sm" variant="outline" onClick={() => props.state.closeLinkFlow()}>
              Cancel
            </Button>
          </div>
        </Match>
        <Match when={step() === "review"}>
          <ReviewStep state={props.state} flow={props.flow} notesInFolder={props.notesInFolder} />
        </Match>
        <Match when={step() === "apply"}>
          <p class="compare-status" role="status">
            <span class="settings-spinner" aria-hidden="true" />
            Connecting and syncing…
          </p>
        </Match>
      </Switch>
      <Show when={props.flow.error}>
        <p class="input-error" role="alert">
          Error: {props.flow.error}
        </p>
      </Show>
    </div>
  );
}

/**
 * A form's field: Escape there closes the form and goes no further. The
 * settings screen listens for Escape on the document while capturing, so
 * the key is taken on the window, before it.
 */
function FormField(props: { label: string; value: string; onInput: (value: string) => void; onEscape: () => void }) {
  let field: HTMLInputElement | undefined;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.isComposing || event.target !== field) return;
    event.preventDefault();
    event.stopPropagation();
    props.onEscape();
  };
  onMount(() => {
    window.addEventListener("keydown", onKeyDown, true);
    // After the menu that opened the form has given the focus back to its button.
    requestAnimationFrame(() => field?.focus());
  });
  onCleanup(() => window.removeEventListener("keydown", onKeyDown, true));
  return (
    <label>
      <span>{props.label}</span>
      <Input ref={field} value={props.value} spellcheck={false} autocomplete="off" onInput={(event) => props.onInput(event.currentTarget.value)} />
    </label>
  );
}

/** The workspace forms, shown below the tab's content whether a flow is open or not. */
export function WorkspaceForms(props: { state: LinkFlowState; onClosed: () => void }) {
  const closeRename = () => {
    props.state.closeRename();
    props.onClosed();
  };
  const closeDelete = () => {
    props.state.closeDelete();
    props.onClosed();
  };
  return (
    <>
      <Show when={props.state.renameForm()}>
        {(form) => (
          <form
            class="settings-inline-panel workspace-rename-form"
            onSubmit={(event) => {
              event.preventDefault();
              props.state.submitRename();
              props.onClosed();
            }}
          >
            <FormField label="Workspace name" value={form().name} onInput={props.state.editRename} onEscape={closeRename} />
            <div class="settings-actions">
              <Button size="sm" type="submit">
                Rename
              </Button>
              <Button size="sm" variant="outline" onClick={closeRename}>
                Cancel
              </Button>
            </div>
          </form>
        )}
      </Show>
      <Show when={props.state.deleteForm()}>
        {(form) => (
          <form
            class="settings-inline-panel workspace-delete-form"
            onSubmit={(event) => {
              event.preventDefault();
              if (!props.state.canDelete()) return;
              props.state.submitDelete();
              props.onClosed();
            }}
          >
            <p class="settings-hint">Deleting this workspace removes cloud access everywhere. Files on this computer remain.</p>
            <FormField
              label={`Type “${form().workspace.name}” to confirm`}
              value={form().typed}
              onInput={props.state.editDelete}
              onEscape={closeDelete}
            />
            <div class="settings-actions">
              <Button size="sm" type="submit" variant="destructive" disabled={!props.state.canDelete()}>
                Delete workspace
              </Button>
              <Button size="sm" variant="outline" onClick={closeDelete}>
                Cancel
              </Button>
            </div>
          </form>
        )}
      </Show>
    </>
  );
}
