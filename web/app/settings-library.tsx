/**
 * The settings screen's Library tab as it stands without sync: the
 * library's folders and pinned files with their local state, and the
 * buttons that add more. Linking folders to cloud workspaces, their sync
 * states, histories and deleted notes join it with the sync service.
 */
import { For, Show } from "solid-js";
import type { LibrarySource } from "../library";

export interface LibraryTabProps {
  heading: string;
  /** The signed-in address, or nothing. */
  email: string | undefined;
  store: {
    sources(): LibrarySource[];
    unavailable(): ReadonlySet<string>;
  };
  /** Lists an unavailable folder again. */
  onRetry: (source: LibrarySource) => void;
  onAddFolder: () => void;
  onAddFiles: () => void;
  onGoToAccount: () => void;
  /** Told true while a folder link is being applied, false afterwards. */
  onApplyingChange: (applying: boolean) => void;
}

const displayName = (source: LibrarySource) => source.sync?.workspaceName || source.name;

export function LibrarySettingsSlot(props: LibraryTabProps) {
  const folders = () => props.store.sources().filter((source) => source.kind === "folder");
  const files = () => props.store.sources().filter((source) => source.kind === "file");
  const unavailable = (source: LibrarySource) => props.store.unavailable().has(source.id);
  return (
    <section class="settings-section" aria-labelledby="settings-heading-library">
      <h2 id="settings-heading-library">{props.heading}</h2>
      <p class="settings-hint">Folders can stay only on this Mac or connect to a cloud workspace to sync across devices.</p>
      <Show when={!props.email}>
        <p class="settings-hint">
          <button type="button" class="text-link" onClick={() => props.onGoToAccount()}>
            Sign in
          </button>{" "}
          to connect folders.
        </p>
      </Show>
      <h3 class="settings-subhead">Folders on this Mac</h3>
      <Show when={folders().length > 0} fallback={<p class="settings-hint">No folders yet.</p>}>
        <div class="settings-source-list">
          <For each={folders()}>
            {(folder) => (
              <div class="settings-source-row" title={folder.path}>
                <div class="settings-source-name">
                  <span class="tree-name">{displayName(folder)}</span>
                  <span class="settings-source-path">{folder.path}</span>
                  <span class="settings-source-path">{unavailable(folder) ? "Folder unavailable" : "Only on this Mac"}</span>
                </div>
                <Show when={unavailable(folder)}>
                  <button type="button" class="text-link" onClick={() => props.onRetry(folder)}>
                    Try again
                  </button>
                </Show>
              </div>
            )}
          </For>
        </div>
      </Show>
      <Show when={files().length > 0}>
        <h3 class="settings-subhead">Files added separately</h3>
        <div class="settings-source-list">
          <For each={files()}>
            {(file) => (
              <div class="settings-source-row" title={file.path}>
                <div class="settings-source-name">
                  <span class="tree-name">{file.name}</span>
                  <span class="settings-source-path">{file.path}</span>
                  <span class="settings-source-path">Only on this Mac</span>
                </div>
              </div>
            )}
          </For>
        </div>
      </Show>
      <div class="settings-footer-actions">
        <button type="button" class="text-link" onClick={() => props.onAddFolder()}>
          Add folder
        </button>
        <button type="button" class="text-link" onClick={() => props.onAddFiles()}>
          Add file
        </button>
      </div>
    </section>
  );
}
