/**
 * The shortcut components: the hint shown for Mod+P, which points to the
 * note finder's combination, and the key recorder of the Shortcuts tab.
 */
import { createSignal, onCleanup, Show } from "solid-js";
import {
  Button,
  DialogBackdrop,
  DialogContent,
  DialogDescription,
  DialogPositioner,
  DialogRoot,
  DialogTitle,
  useI18n,
} from "../../ui";
import {
  comboFromKeyEvent,
  findShortcutConflict,
  formatAccelerator,
  formatComboLabel,
  formatModifiers,
  isMacPlatform,
  standardCombo,
  type KeyCombo,
  type ShortcutPair,
} from "./shortcuts";

/** "Find note moved": the note finder is on its own combination, shown for this platform. */
export function ShortcutHintDialog(props: { open: boolean; onClose: () => void; onPrintAnyway?: () => void }) {
  const { t } = useI18n();
  const common = (key: string, options?: Record<string, unknown>) => t(key, { ns: "common", ...options });
  return (
    <DialogRoot open={props.open} onOpenChange={(details) => !details.open && props.onClose()}>
      <DialogBackdrop class="settings-backdrop" />
      <DialogPositioner>
        <DialogContent class="shortcut-hint-dialog">
          <DialogTitle>{common("shortcut.title")}</DialogTitle>
          <DialogDescription>
            {common("shortcut.description", { combo: formatComboLabel(standardCombo("quick-switch")) })}
          </DialogDescription>
          <div class="shortcut-hint-actions">
            <Show when={props.onPrintAnyway}>
              {(print) => (
                <Button
                  type="button"
                  variant="secondary"
                  onClick={() => {
                    props.onClose();
                    print()();
                  }}
                >
                  {common("shortcut.printAnyway")}
                </Button>
              )}
            </Show>
            <Button type="button" variant="primary" onClick={() => props.onClose()}>
              {common("actions.ok")}
            </Button>
          </div>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}

/** The error for a combination without Control, Alt (Option) or Super (Command). */
export function missingModifierMessage(mac: boolean = isMacPlatform): string {
  return mac ? "Use Control, Option, or Command." : "Use Control, Alt, or Super.";
}

type Modifiers = Omit<KeyCombo, "code">;

/**
 * Records one key combination. While recording it takes every keydown
 * before anything else in the page does (the window's capture phase), so
 * neither the application's bindings nor the dialog around it see them.
 */
export function ShortcutRecorder(props: {
  value?: KeyCombo | undefined;
  existing: readonly Pick<ShortcutPair, "accelerator">[];
  onChange: (combo: KeyCombo) => void;
  mac?: boolean;
}) {
  const mac = () => props.mac ?? isMacPlatform;
  const [recording, setRecording] = createSignal(false);
  const [held, setHeld] = createSignal<Modifiers>();
  const [error, setError] = createSignal<string>();

  const onKeyDown = (event: KeyboardEvent) => {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.key === "Escape") {
      stop();
      return;
    }
    const combo = comboFromKeyEvent(event);
    if (!combo) {
      setHeld({ ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, meta: event.metaKey });
      return;
    }
    setHeld(undefined);
    if (!combo.ctrl && !combo.alt && !combo.meta) {
      setError(missingModifierMessage(mac()));
      return;
    }
    const conflict = findShortcutConflict(formatAccelerator(combo), props.existing);
    if (conflict) {
      setError(conflict);
      return;
    }
    // An earlier refusal no longer applies to the combination taken.
    setError(undefined);
    stop();
    props.onChange(combo);
  };

  function start(): void {
    setError(undefined);
    setHeld(undefined);
    setRecording(true);
    window.addEventListener("keydown", onKeyDown, true);
  }

  function stop(): void {
    setRecording(false);
    setHeld(undefined);
    window.removeEventListener("keydown", onKeyDown, true);
  }

  onCleanup(() => window.removeEventListener("keydown", onKeyDown, true));

  const label = () => {
    if (!recording()) return props.value ? formatComboLabel(props.value, mac()) : "Record";
    const modifiers = held();
    const shown = modifiers ? formatModifiers(modifiers, mac()) : "";
    return shown === "" ? "Press shortcut" : shown;
  };

  return (
    <div class="shortcut-recorder">
      <Button
        type="button"
        variant="secondary"
        class="shortcut-recorder-button"
        aria-pressed={recording()}
        onClick={() => (recording() ? stop() : start())}
      >
        {label()}
      </Button>
      <Show when={error()}>{(text) => <span class="shortcut-inline-error">{text()}</span>}</Show>
    </div>
  );
}
