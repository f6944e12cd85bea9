/**
 * The settings screen's Shortcuts tab: the fixed list of standard
 * shortcuts, the global shortcut pairs with their warnings, and the form
 * that adds a pair. The shortcut model itself (accelerator texts, labels,
 * conflicts, the key recorder) is handed in as a `ShortcutKit`, so this tab
 * holds no second copy of it.
 */
import { createMemo, For, Show, type Component, type JSX } from "solid-js";
import type { LibraryNote, LibrarySource } from "../../library";
import {
  ShortcutRecorder,
  isShortcutTargetMissing,
  findShortcutConflict,
  formatAccelerator,
  formatAcceleratorLabel,
  formatComboLabel,
  standardShortcuts,
  WINDOW_POSITIONS,
  windowPositionLabels,
  type KeyCombo,
  type ShortcutPair,
  type WindowPosition,
} from "../shortcuts";

export type { KeyCombo, WindowPosition };
export type ShortcutAction = ShortcutPair["action"];

export interface StandardShortcutEntry {
  id: string;
  description: string;
  combo: KeyCombo;
}

export interface ShortcutRecorderProps {
  value: KeyCombo | undefined;
  existing: readonly ShortcutPair[];
  onChange: (combo: KeyCombo) => void;
}

/** What the tab uses of the shortcut model: lists, formatting, conflicts and the recorder. */
export interface ShortcutKit {
  standardShortcuts: readonly StandardShortcutEntry[];
  windowPositionLabels: readonly { id: WindowPosition; label: string }[];
  formatComboLabel: (combo: KeyCombo) => string;
  formatAccelerator: (combo: KeyCombo) => string;
  formatAcceleratorLabel: (accelerator: string) => string;
  findShortcutConflict: (accelerator: string, pairs: readonly ShortcutPair[]) => string | undefined;
  Recorder: Component<ShortcutRecorderProps>;
}

/** The add form's state; kept by the settings screen so it survives a visit to another tab. */
export interface ShortcutForm {
  action: ShortcutAction;
  /** A folder's source id, or a note's source id, U+0000 and its relative path; empty for none. */
  target: string;
  position: WindowPosition | "";
  combo: KeyCombo | undefined;
  error: string | undefined;
}

export const emptyShortcutForm = (): ShortcutForm => ({
  action: "open-note",
  target: "",
  position: "",
  combo: undefined,
  error: undefined,
});

export interface ShortcutLibrary {
  sources(): LibrarySource[];
  notesFor(sourceId: string): LibraryNote[];
}

export const noteTargetValue = (source: Pick<LibrarySource, "id">, note: Pick<LibraryNote, "relativePath">) =>
  `${source.id}\u0000${note.relativePath}`;

const workspaceNameOf = (source: LibrarySource) => source.sync?.workspaceName || source.name;

/**
 * What "Add" does with the form: the new pair, or the message that stops it
 * ("Record a shortcut first.", a conflict, "Choose a target.").
 */
export function pairFromForm(
  form: ShortcutForm,
  pairs: readonly ShortcutPair[],
  library: ShortcutLibrary,
  kit: Pick<ShortcutKit, "formatAccelerator" | "findShortcutConflict">,
  newId: () => string = () => crypto.randomUUID(),
): { pair: ShortcutPair } | { error: string } {
  if (!form.combo) return { error: "Record a shortcut first." };
  const accelerator = kit.formatAccelerator(form.combo);
  const conflict = kit.findShortcutConflict(accelerator, pairs);
  if (conflict) return { error: conflict };
  const base = { id: newId(), accelerator, action: form.action };
  const position = form.position ? { position: form.position } : {};
  if (form.action === "new-note") {
    const folder = library.sources().find((source) => source.kind === "folder" && source.id === form.target);
    if (!form.target || !folder) return { error: "Choose a target." };
    return { pair: { ...base, sourceId: folder.id, relativePath: "", label: `${folder.name} / Untitled`, ...position } };
  }
  const split = form.target.indexOf("\u0000");
  if (split < 0) return { error: "Choose a target." };
  const sourceId = form.target.slice(0, split);
  const relativePath = form.target.slice(split + 1);
  const source = library.sources().find((candidate) => candidate.id === sourceId);
  const note = source && library.notesFor(source.id).find((candidate) => candidate.relativePath === relativePath);
  if (!source || !note) return { error: "Choose a target." };
  const label = source.kind === "file" ? source.name : `${source.name} / ${note.relativePath}`;
  return { pair: { ...base, sourceId: source.id, relativePath: note.relativePath, label, ...position } };
}

/** Whether the pair's folder or note is no longer in the library. */
export function isTargetMissing(pair: ShortcutPair, library: ShortcutLibrary): boolean {
  return isShortcutTargetMissing(pair, {
    findSource: (id) => library.sources().find((source) => source.id === id),
    notesFor: (id) => library.notesFor(id),
  });
}

export interface ShortcutsTabProps {
  kit: ShortcutKit;
  library: ShortcutLibrary;
  pairs: readonly ShortcutPair[];
  errors: ReadonlyMap<string, string>;
  onAdd: (pair: ShortcutPair) => void;
  onRemove: (id: string) => void;
  form: ShortcutForm;
  onFormChange: (form: ShortcutForm) => void;
  heading: JSX.Element;
}

export function ShortcutsTab(props: ShortcutsTabProps) {
  const update = (change: Partial<ShortcutForm>) => props.onFormChange({ ...props.form, ...change });
  const positionLabel = (id: WindowPosition | undefined) =>
    props.kit.windowPositionLabels.find((entry) => entry.id === id)?.label ?? id;
  const folders = createMemo(() => props.library.sources().filter((source) => source.kind === "folder"));
  const add = () => {
    const result = pairFromForm(props.form, props.pairs, props.library, props.kit);
    if ("error" in result) {
      update({ error: result.error });
      return;
    }
    props.onAdd(result.pair);
    update({ combo: undefined, error: undefined });
  };
  const Recorder = props.kit.Recorder;
  return (
    <section class="settings-section shortcuts-settings" aria-labelledby="settings-heading-shortcuts">
      <h2 id="settings-heading-shortcuts">{props.heading}</h2>
      <h3 class="settings-subhead">Standard</h3>
      <div class="shortcut-list">
        <For each={props.kit.standardShortcuts}>
          {(entry) => (
            <div class="shortcut-row">
              <span>{entry.description}</span>
              <kbd>{props.kit.formatComboLabel(entry.combo)}</kbd>
            </div>
          )}
        </For>
      </div>
      <h3 class="settings-subhead">Global</h3>
      <Show when={props.pairs.length > 0} fallback={<p class="settings-hint">No global shortcuts yet.</p>}>
        <div class="shortcut-list">
          <For each={props.pairs}>
            {(pair) => (
              <div class="shortcut-row shortcut-pair-row">
                <div class="shortcut-main">
                  <strong>{props.kit.formatAcceleratorLabel(pair.accelerator)}</strong>
                  <small>
                    {pair.action === "new-note" ? "New note in " : "Open "}
                    {pair.label}
                    {pair.position ? ` · ${positionLabel(pair.position)}` : ""}
                  </small>
                  <Show when={isTargetMissing(pair, props.library)}>
                    <span class="shortcut-warning">Missing target</span>
                  </Show>
                  <Show when={props.errors.get(pair.id)}>
                    {(message) => <span class="shortcut-warning">{message()}</span>}
                  </Show>
                </div>
                <button type="button" class="text-link" onClick={() => props.onRemove(pair.id)}>
                  Remove
                </button>
              </div>
            )}
          </For>
        </div>
      </Show>
      <div class="shortcut-form">
        <div class="shortcut-field-row">
          <label>
            Action
            <select
              value={props.form.action}
              onChange={(event) => update({ action: event.currentTarget.value as ShortcutAction, target: "" })}
            >
              <option value="open-note">Open note</option>
              <option value="new-note">New note in folder</option>
            </select>
          </label>
          <label>
            Position
            <select
              value={props.form.position}
              onChange={(event) => update({ position: event.currentTarget.value as WindowPosition | "" })}
            >
              <option value="">Leave as is</option>
              <For each={props.kit.windowPositionLabels}>{(entry) => <option value={entry.id}>{entry.label}</option>}</For>
            </select>
          </label>
          <Show
            when={props.form.action === "open-note"}
            fallback={
              <label>
                Folder
                <select value={props.form.target} onChange={(event) => update({ target: event.currentTarget.value })}>
                  <option value="">Choose folder</option>
                  <For each={folders()}>{(folder) => <option value={folder.id}>{workspaceNameOf(folder)}</option>}</For>
                </select>
              </label>
            }
          >
            <label>
              Note
              <select value={props.form.target} onChange={(event) => update({ target: event.currentTarget.value })}>
                <option value="">Choose note</option>
                <For each={props.library.sources()}>
                  {(source) => (
                    <optgroup label={workspaceNameOf(source)}>
                      <For each={props.library.notesFor(source.id)}>
                        {(note) => (
                          <option value={noteTargetValue(source, note)}>
                            {source.kind === "file" ? source.name : note.relativePath}
                          </option>
                        )}
                      </For>
                    </optgroup>
                  )}
                </For>
              </select>
            </label>
          </Show>
        </div>
        <div class="shortcut-add-row">
          <Recorder
            value={props.form.combo}
            existing={props.pairs}
            onChange={(combo) => update({ combo, error: undefined })}
          />
          <button type="button" class="text-link emphasized" onClick={add}>
            Add
          </button>
        </div>
        <Show when={props.form.error}>
          {(message) => (
            <p class="input-error" role="alert">
              {message()}
            </p>
          )}
        </Show>
      </div>
    </section>
  );
}

/** The shortcut model and key recorder the settings screen runs with. */
export const shortcutKit: ShortcutKit = {
  standardShortcuts,
  windowPositionLabels: WINDOW_POSITIONS.map((id) => ({ id, label: windowPositionLabels[id] })),
  formatComboLabel: (combo) => formatComboLabel(combo),
  formatAccelerator,
  formatAcceleratorLabel: (accelerator) => formatAcceleratorLabel(accelerator),
  findShortcutConflict: (accelerator, pairs) => findShortcutConflict(accelerator, pairs),
  Recorder: ShortcutRecorder,
};
