/**
 * The window's header: it drags the window, opens the library drawer, shows
 * the open note's title and renames the note in place, and carries the
 * document actions. It keeps no state of its own; every action is the
 * application shell's.
 */
import { For, Show, onMount, type JSX } from "solid-js";
import type { ActiveNote, FileWritesMode } from "../../library";
import {
  MenuContent,
  MenuItem,
  MenuPositioner,
  MenuRoot,
  MenuSeparator,
  MenuTrigger,
  Portal,
  Tooltip,
  useI18n,
} from "../../ui";
import { shownName } from "../../ui/shownnames";

export interface TopBarProps {
  active: ActiveNote | undefined;
  title: string;
  renaming: boolean;
  mode: "visual" | "source";
  sidebarOpen: boolean;
  menuButtonRef: (element: HTMLElement) => void;
  fileWrites: FileWritesMode;
  dirty: boolean;
  saving: boolean;
  onToggleSidebar: () => void;
  onStartRename: () => void;
  onCancelRename: () => void;
  onCommitRename: (text: string) => void;
  /** The rename field was ended from its keys (Enter, Escape), the focus still in it: where the focus goes next. */
  onRenameEndedByKey: () => void;
  onToggleMode: () => void;
  onExport: () => void;
  onSave: () => void;
  onDelete: () => void;
  onSetIcon?: (trigger: HTMLElement | undefined) => void;
  onVersionHistory?: (trigger: HTMLElement | undefined) => void;
}

/** The part of the field's text a rename selects: the name after the last "/", without a final ".md". */
export function renameSelection(text: string): { start: number; end: number } {
  const start = text.lastIndexOf("/") + 1;
  const end =
    text.toLowerCase().endsWith(".md") && text.length - 3 >= start
      ? text.length - 3
      : text.length;
  return { start, end };
}

function RenameField(props: {
  value: string;
  label: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
  onEndedByKey: () => void;
}) {
  let input!: HTMLInputElement;
  // What the field shows of the name: a text field drops line breaks, so a
  // name holding one shows without them. Left as shown, the field gives back
  // the name itself, never that other name.
  let shown = "";
  const typed = (): string => (input.value === shown ? props.value : input.value);
  onMount(() => {
    shown = input.value;
    input.focus();
    const { start, end } = renameSelection(input.value);
    input.setSelectionRange(start, end);
  });
  return (
    <input
      ref={input}
      class="filename-input"
      type="text"
      spellcheck={false}
      aria-label={props.label}
      value={props.value}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          props.onCommit(typed());
          props.onEndedByKey();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          props.onCancel();
          props.onEndedByKey();
        }
      }}
      onBlur={() => props.onCommit(typed())}
    />
  );
}

function IconButton(props: {
  label: string;
  class?: string;
  disabled?: boolean;
  emphasized?: boolean;
  onClick: () => void;
  children: JSX.Element;
}) {
  return (
    <Tooltip content={props.label} positioning={{ placement: "bottom" }}>
      {(trigger) => (
        <button
          {...trigger({
            type: "button",
            class: `icon-link${props.class ? ` ${props.class}` : ""}`,
            classList: { emphasized: !!props.emphasized },
            "aria-label": props.label,
            disabled: props.disabled,
            onClick: () => props.onClick(),
          } as never)}
        >
          {props.children}
        </button>
      )}
    </Tooltip>
  );
}

interface MenuRow {
  value: string;
  label: string;
  tone?: "danger";
  separatorBefore?: boolean;
  onSelect: (trigger: HTMLElement | undefined) => void;
}

/** The document actions as a menu behind a three-dots button. */
function ActionsMenu(props: { label: string; items: MenuRow[] }) {
  let trigger: HTMLElement | undefined;
  return (
    <MenuRoot
      positioning={{ placement: "bottom-start", gutter: 4 }}
      onSelect={(details) =>
        props.items
          .find((item) => item.value === details.value)
          ?.onSelect(trigger)
      }
    >
      <MenuTrigger
        ref={(element: HTMLElement) => (trigger = element)}
        class="icon-link kebab-trigger topbar-kebab"
        aria-label={props.label}
      >
        <svg aria-hidden="true" viewBox="0 0 16 16" fill="currentColor">
          <circle cx="3" cy="8" r="1.4" />
          <circle cx="8" cy="8" r="1.4" />
          <circle cx="13" cy="8" r="1.4" />
        </svg>
      </MenuTrigger>
      <Portal>
        <MenuPositioner>
          <MenuContent class="action-menu kebab-menu" aria-label={props.label}>
            <For each={props.items}>
              {(item, index) => (
                <>
                  <Show when={item.separatorBefore && index() > 0}>
                    <MenuSeparator class="kebab-separator" />
                  </Show>
                  <MenuItem value={item.value} tone={item.tone}>
                    {item.label}
                  </MenuItem>
                </>
              )}
            </For>
          </MenuContent>
        </MenuPositioner>
      </Portal>
    </MenuRoot>
  );
}

const glyph = (children: JSX.Element) => (
  <svg
    aria-hidden="true"
    width="16"
    height="16"
    viewBox="0 0 16 16"
    fill="none"
    stroke="currentColor"
    stroke-width="1.4"
    stroke-linecap="round"
    stroke-linejoin="round"
  >
    {children}
  </svg>
);
const CodeGlyph = () => glyph(<path d="M5.5 4 1.5 8l4 4M10.5 4l4 4-4 4" />);
const EyeGlyph = () =>
  glyph(
    <>
      <path d="M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8 12.1 12.5 8 12.5 1.5 8 1.5 8Z" />
      <circle cx="8" cy="8" r="2" />
    </>,
  );
const ExportGlyph = () => glyph(<path d="M8 10V2M5 5l3-3 3 3M3 8v5.5h10V8" />);
const SaveGlyph = () =>
  glyph(
    <>
      <path d="M2.5 2.5h9l2 2v9h-11Z" />
      <path d="M5 2.5v3.5h5V2.5M5 13.5V9.5h6v4" />
    </>,
  );

export function TopBar(props: TopBarProps) {
  const { t } = useI18n();
  const common = (key: string) => t(key, { ns: "common" });
  const modeLabel = () =>
    common(props.mode === "visual" ? "topbar.sourceMode" : "topbar.visualMode");
  const manual = () => props.fileWrites === "manual";
  const saveLabel = () =>
    common(props.saving ? "actions.saving" : "actions.save");
  const menuItems = (): MenuRow[] => {
    const items: MenuRow[] = [
      {
        value: "mode",
        label: modeLabel(),
        onSelect: () => props.onToggleMode(),
      },
      {
        value: "export",
        label: common("actions.export"),
        onSelect: () => props.onExport(),
      },
    ];
    const setIcon = props.onSetIcon;
    if (setIcon) {
      const label = props.active?.note.icon ? "Change icon…" : "Set icon…";
      items.push({
        value: "icon",
        label,
        onSelect: (trigger) => setIcon(trigger),
      });
    }
    const history = props.onVersionHistory;
    if (history)
      items.push({
        value: "history",
        label: common("versionHistory.menu"),
        onSelect: (trigger) => history(trigger),
      });
    if (manual())
      items.push({
        value: "save",
        label: saveLabel(),
        onSelect: () => props.onSave(),
      });
    items.push({
      value: "delete",
      label: common("actions.delete"),
      tone: "danger",
      separatorBefore: true,
      onSelect: () => props.onDelete(),
    });
    return items;
  };
  return (
    <header class="topbar" data-tarnel-drag-region="deep">
      <div class="topbar-lead">
        <button
          type="button"
          class="icon-link menu-trigger"
          aria-label={common("topbar.openLibrary")}
          aria-expanded={props.sidebarOpen}
          ref={(element) => props.menuButtonRef(element)}
          onClick={() => props.onToggleSidebar()}
        >
          <span />
          <span />
          <span />
        </button>
      </div>
      <Show
        when={props.active}
        fallback={<span class="filename">{common("topbar.noNote")}</span>}
      >
        {(active) => (
          <Show
            when={props.renaming}
            fallback={
              <Tooltip
                content={common("topbar.rename")}
                positioning={{ placement: "bottom" }}
              >
                {(trigger) => (
                  <button
                    {...trigger({
                      type: "button",
                      class: "filename filename-button",
                      onClick: () => props.onStartRename(),
                    } as never)}
                  >
                    <bdi>{shownName(props.title)}</bdi>
                    <Show when={active().source.kind === "file"}>
                      <Tooltip
                        content={common("topbar.pinned")}
                        positioning={{ placement: "bottom" }}
                      >
                        {(pin) => (
                          <span {...pin({ class: "filename-pin" })}>
                            {" ◆"}
                          </span>
                        )}
                      </Tooltip>
                    </Show>
                  </button>
                )}
              </Tooltip>
            }
          >
            <RenameField
              value={
                active().source.kind === "file"
                  ? active().note.name
                  : active().note.relativePath
              }
              label={common("topbar.rename")}
              onCommit={props.onCommitRename}
              onCancel={props.onCancelRename}
              onEndedByKey={props.onRenameEndedByKey}
            />
          </Show>
        )}
      </Show>
      <Show when={props.active}>
        <nav class="top-actions" aria-label={common("topbar.documentActions")}>
          <IconButton
            label={modeLabel()}
            class="mode-toggle"
            onClick={props.onToggleMode}
          >
            <Show when={props.mode === "visual"} fallback={<EyeGlyph />}>
              <CodeGlyph />
            </Show>
          </IconButton>
          <IconButton
            label={common("actions.export")}
            class="export-action"
            onClick={props.onExport}
          >
            <ExportGlyph />
          </IconButton>
          <Show when={manual()}>
            <IconButton
              label={saveLabel()}
              class="save-action"
              emphasized={props.dirty}
              disabled={!props.dirty || props.saving}
              onClick={props.onSave}
            >
              <SaveGlyph />
            </IconButton>
          </Show>
          <ActionsMenu
            label={common("topbar.moreActions")}
            items={menuItems()}
          />
        </nav>
      </Show>
    </header>
  );
}
