/**
 * The small dialogs the workspace builds itself: the icon picker, the image
 * viewer, the note chooser, and the date-shortcut hint shown above the
 * editor. Each exists only while it is open and is built anew each time.
 */
import { createSignal, For, Show } from "solid-js";
import type { DateShortcutMode, NoteIndexEntry } from "../../model";
import {
  AlertContent,
  AlertDescription,
  AlertRoot,
  AlertTitle,
  DialogBackdrop,
  DialogContent,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
  SegmentedControl,
} from "../../ui";
import { moveRovingFocus } from "../../ui/roving";
import { shownName } from "../../ui/shownnames";

export const iconPalette = [
  "📝", "📌", "💡", "✅", "📅", "📚", "📖", "🔖", "⭐", "✨", "🚀", "🎯", "💼", "🧠", "❤️", "⚠️",
  "🔒", "🔧", "🧪", "💻", "🏠", "👤", "👥", "💬", "🔍", "📦", "🗂️", "💰", "🎨", "🌱", "🔥", "🧭",
] as const;

function focusLater(element: HTMLElement | undefined): void {
  queueMicrotask(() => element?.focus({ preventScroll: true }));
}

export function IconPicker(props: {
  icon: string | undefined;
  opener: HTMLElement | undefined;
  onChoose: (icon: string | undefined) => void;
  onClose: () => void;
}) {
  let palette: HTMLDivElement | undefined;
  // The palette is one Tab stop, the arrows moving through it: the first emoji, or the one last focused.
  const [stop, setStop] = createSignal<string>(iconPalette[0]);
  const cells = () => [...(palette?.querySelectorAll<HTMLElement>("button") ?? [])];
  return (
    <DialogRoot
      open
      onOpenChange={(details) => !details.open && props.onClose()}
      initialFocusEl={() => palette?.querySelector("button") ?? null}
      finalFocusEl={() => props.opener ?? null}
    >
      <DialogBackdrop class="icon-picker-backdrop" />
      <DialogPositioner>
        <DialogContent class="icon-picker">
          <header>
            <DialogTitle>{props.icon ? "Change note icon" : "Set note icon"}</DialogTitle>
            <button type="button" class="text-link" aria-label="Close icon picker" onClick={() => props.onClose()}>
              ×
            </button>
          </header>
          <div class="icon-palette" ref={palette}>
            <For each={iconPalette}>
              {(emoji) => (
                <button
                  type="button"
                  aria-label={`Set icon ${emoji}`}
                  aria-pressed={props.icon === emoji}
                  tabIndex={stop() === emoji ? 0 : -1}
                  onFocus={() => setStop(emoji)}
                  onKeyDown={(event) => moveRovingFocus(event, cells(), "grid")}
                  onClick={() => props.onChoose(emoji)}
                >
                  {emoji}
                </button>
              )}
            </For>
          </div>
          <Show when={props.icon}>
            <button type="button" class="text-link" onClick={() => props.onChoose(undefined)}>
              Remove icon
            </button>
          </Show>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}

export interface ImagePreview {
  url: string;
  alt?: string;
  opener: HTMLElement | undefined;
}

export function ImageViewer(props: { preview: ImagePreview; onClose: () => void }) {
  let close: HTMLButtonElement | undefined;
  return (
    <DialogRoot
      open
      onOpenChange={(details) => !details.open && props.onClose()}
      initialFocusEl={() => close ?? null}
      finalFocusEl={() => props.preview.opener ?? null}
    >
      <DialogBackdrop class="icon-picker-backdrop image-viewer-backdrop" />
      <DialogPositioner onPointerDown={(event) => event.target === event.currentTarget && props.onClose()}>
        <DialogContent class="image-viewer">
          <header>
            <DialogTitle>{props.preview.alt || "Image preview"}</DialogTitle>
            <button type="button" ref={close} class="text-link" aria-label="Close image preview" onClick={() => props.onClose()}>
              ×
            </button>
          </header>
          <img src={props.preview.url} alt={props.preview.alt ?? ""} referrerPolicy="no-referrer" />
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}

export function NoteChooser(props: {
  entries: readonly NoteIndexEntry[];
  heading?: string;
  opener: HTMLElement | undefined;
  onChoose: (entry: NoteIndexEntry) => void;
  onClose: () => void;
}) {
  let options: HTMLDivElement | undefined;
  return (
    <DialogRoot
      open
      onOpenChange={(details) => !details.open && props.onClose()}
      initialFocusEl={() => options?.querySelector("button") ?? null}
      finalFocusEl={() => props.opener ?? null}
    >
      <DialogBackdrop class="icon-picker-backdrop" />
      <DialogPositioner>
        <DialogContent class="icon-picker destination-chooser">
          <header>
            <DialogTitle>Choose a note</DialogTitle>
            <button type="button" class="text-link" aria-label="Close note chooser" onClick={() => props.onClose()}>
              ×
            </button>
          </header>
          <div class="destination-chooser-options" role="listbox" aria-label="Matching notes" ref={options}>
            <For each={props.entries}>
              {(entry) => (
                <button type="button" role="option" aria-selected="false" onClick={() => props.onChoose(entry)}>
                  <strong><bdi>{shownName(entry.name)}</bdi></strong>
                  <span>{entry.path}</span>
                </button>
              )}
            </For>
          </div>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}

const HINT_MODES: readonly { value: DateShortcutMode; label: string }[] = [
  { value: "off", label: "Off" },
  { value: "plain", label: "Plain text" },
  { value: "formatted", label: "Formatted" },
];

/** Shown above the editor after the first date shortcut a user ever converts. */
export function DateShortcutHint(props: { mode: DateShortcutMode; onChoose: (mode: DateShortcutMode) => void }) {
  return (
    <AlertRoot tone="info" class="feature-hint" role="status" aria-live="polite">
      <AlertContent>
        <AlertTitle>Date shortcuts are on</AlertTitle>
        <AlertDescription>Shortcuts such as @today can insert plain ISO text, become editable date chips, or be disabled.</AlertDescription>
      </AlertContent>
      <SegmentedControl
        label="Date and time shortcuts"
        name="date-shortcut-hint"
        value={props.mode}
        items={HINT_MODES}
        onValueChange={(value) => props.onChoose(value as DateShortcutMode)}
      />
      <button type="button" class="text-link" aria-label="Close date shortcuts guidance" onClick={() => props.onChoose("plain")}>
        ×
      </button>
    </AlertRoot>
  );
}
