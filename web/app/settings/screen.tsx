/**
 * The settings screen: a full-window modal dialog with one tab per area
 * (Appearance, Editor, Library, Account, Shortcuts, Updates). It keeps no
 * settings of its own: every control shows a value from its props and
 * reports a change through a callback. Its own state (the Library tab's
 * applying flag and the shortcut add form) lives while the screen is open.
 */
import { createEffect, createSignal, For, Match, Show, Switch as Case } from "solid-js";
import { DialogContent, DialogPositioner, DialogRoot, DialogTitle, useI18n } from "../../ui";
import { moveRovingFocus } from "../../ui/roving";
import type { ShortcutPair } from "../shortcuts";
import { SETTINGS_TABS, type SettingsTab } from "../workspace";
import { AccountTab, type AccountSettings, type SettingsDevice } from "./account-tab";
import { AppearanceTab, type AppearanceSettings } from "./appearance-tab";
import { EditorTab, type EditorSettings } from "./editor-tab";
import { LibrarySettingsSlot, type LibraryTabProps } from "./library-tab";
import { emptyShortcutForm, ShortcutsTab, type ShortcutKit, type ShortcutLibrary } from "./shortcuts-tab";
import { UpdatesTab, type UpdateSettings } from "./updates-tab";

export type { SettingsDevice };

export interface SettingsScreenProps extends AppearanceSettings, EditorSettings, AccountSettings, UpdateSettings {
  tab: SettingsTab;
  onTabChange: (tab: SettingsTab) => void;
  onClose: () => void;

  library: Omit<LibraryTabProps, "heading" | "email" | "onGoToAccount" | "onApplyingChange">;

  shortcutKit: ShortcutKit;
  shortcutLibrary: ShortcutLibrary;
  shortcutPairs: readonly ShortcutPair[];
  shortcutErrors: ReadonlyMap<string, string>;
  onAddShortcut: (pair: ShortcutPair) => void;
  onRemoveShortcut: (id: string) => void;

  /**
   * The shell's current action error. The screen covers the document pane
   * where the error notice stands, so it shows the notice itself, under its
   * header, for as long as the error is set.
   */
  actionError?: string | undefined;
}

export function SettingsScreen(props: SettingsScreenProps) {
  const { t } = useI18n();
  const tabName = (tab: SettingsTab) => t(`settings.tabs.${tab}`, { ns: "desktop" });
  const [applying, setApplying] = createSignal(false);
  const [shortcutForm, setShortcutForm] = createSignal(emptyShortcutForm());
  let nav: HTMLElement | undefined;
  // The sections are one Tab stop: the current one's button, or the one the arrows went to.
  const [stop, setStop] = createSignal(props.tab);
  createEffect(() => setStop(props.tab));
  const sectionButtons = () => [...(nav?.querySelectorAll<HTMLElement>("button") ?? [])];

  const close = () => {
    if (!applying()) props.onClose();
  };

  return (
    <DialogRoot
      open
      modal
      closeOnInteractOutside={false}
      // A key press the recorder takes while recording never reaches the dialog.
      onEscapeKeyDown={(event) => applying() && event.preventDefault()}
      onOpenChange={(details) => !details.open && close()}
      restoreFocus={false}
      initialFocusEl={() => nav?.querySelector<HTMLElement>(`#settings-tab-${props.tab}`) ?? null}
    >
      <DialogPositioner class="settings-screen-positioner">
        <DialogContent class="settings-screen">
          <header class="settings-screen-head" data-tarnel-drag-region="deep">
            <button type="button" class="text-link settings-back" disabled={applying()} onClick={close}>
              ← Back
            </button>
            <DialogTitle asChild={(titleProps) => <h1 {...titleProps()}>{t("settings.title", { ns: "desktop" })}</h1>} />
            <button
              type="button"
              class="text-link settings-close"
              aria-label="Close settings"
              disabled={applying()}
              onClick={close}
            >
              ×
            </button>
          </header>
          <Show when={props.actionError}>
            {(message) => (
              <div class="notice error-notice settings-notice" role="alert">
                <span>{message()}</span>
              </div>
            )}
          </Show>
          <div class="settings-screen-body">
            <nav class="settings-screen-nav" aria-label="Settings sections" ref={nav}>
              <For each={SETTINGS_TABS}>
                {(tab) => (
                  <button
                    type="button"
                    id={`settings-tab-${tab}`}
                    classList={{ active: props.tab === tab }}
                    aria-current={props.tab === tab ? "true" : undefined}
                    tabIndex={stop() === tab ? 0 : -1}
                    disabled={applying()}
                    onFocus={() => setStop(tab)}
                    onKeyDown={(event) => moveRovingFocus(event, sectionButtons(), "line")}
                    onClick={() => props.onTabChange(tab)}
                  >
                    {tabName(tab)}
                  </button>
                )}
              </For>
            </nav>
            <div class="settings-screen-content">
              <Case>
                <Match when={props.tab === "appearance"}>
                  <AppearanceTab {...props} heading={tabName("appearance")} />
                </Match>
                <Match when={props.tab === "editor"}>
                  <EditorTab {...props} heading={tabName("editor")} />
                </Match>
                <Match when={props.tab === "library"}>
                  <LibrarySettingsSlot
                    {...props.library}
                    email={props.email}
                    heading={tabName("library")}
                    onGoToAccount={() => props.onTabChange("account")}
                    onApplyingChange={setApplying}
                  />
                </Match>
                <Match when={props.tab === "account"}>
                  <AccountTab {...props} heading={tabName("account")} />
                </Match>
                <Match when={props.tab === "shortcuts"}>
                  <ShortcutsTab
                    heading={tabName("shortcuts")}
                    kit={props.shortcutKit}
                    library={props.shortcutLibrary}
                    pairs={props.shortcutPairs}
                    errors={props.shortcutErrors}
                    onAdd={props.onAddShortcut}
                    onRemove={props.onRemoveShortcut}
                    form={shortcutForm()}
                    onFormChange={setShortcutForm}
                  />
                </Match>
                <Match when={props.tab === "updates"}>
                  <UpdatesTab {...props} heading={tabName("updates")} />
                </Match>
              </Case>
            </div>
          </div>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}
