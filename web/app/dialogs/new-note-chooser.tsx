/**
 * The new-note chooser: the folders of the library, for a new note asked
 * for from outside the window (the shell's new-note event or menu action).
 */
import { For } from "solid-js";
import type { LibrarySource } from "../../library";
import {
  DialogBackdrop,
  DialogContent,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
} from "../../ui";
import { shownName } from "../../ui/shownnames";

export function NewNoteChooser(props: {
  title: string;
  folders: readonly LibrarySource[];
  onChoose: (folder: LibrarySource | undefined) => void;
}) {
  let options: HTMLDivElement | undefined;
  return (
    <DialogRoot
      open
      onOpenChange={(details) => !details.open && props.onChoose(undefined)}
      initialFocusEl={() => options?.querySelector("button") ?? null}
      // The new-note row of the chosen folder takes the focus, not the element before the dialog.
      restoreFocus={false}
    >
      <DialogBackdrop class="icon-picker-backdrop" />
      <DialogPositioner>
        <DialogContent class="icon-picker destination-chooser new-note-chooser">
          <header>
            <DialogTitle>{props.title}</DialogTitle>
            <button
              type="button"
              class="text-link"
              aria-label="Close"
              onClick={() => props.onChoose(undefined)}
            >
              ×
            </button>
          </header>
          <div class="destination-chooser-options" ref={options}>
            <For each={props.folders}>
              {(folder) => (
                <button type="button" onClick={() => props.onChoose(folder)}>
                  <strong><bdi>{shownName(folder.sync?.workspaceName ?? folder.name)}</bdi></strong>
                  <span>{folder.path}</span>
                </button>
              )}
            </For>
          </div>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}
