/**
 * The menus of the library drawer: `KebabMenu`, a labelled actions menu
 * behind a three-dots button (also used by the top bar and the Library
 * settings tab), and the context menu a secondary click opens on a note or
 * folder row, with the note actions of `noteActionItems`.
 */
import { For, onMount, Show, type JSX } from "solid-js";
import { useMenuContext } from "@ark-ui/solid/menu";
import { MenuContent, MenuItem, MenuPositioner, MenuRoot, MenuSeparator, MenuTrigger, Portal, useI18n } from "../../ui";
import type { LibraryNote } from "../../library";
import { shownName } from "../../ui/shownnames";

export interface KebabMenuItem {
  label: string;
  /** Called with the menu's trigger element, so a dialog opened from it can give the focus back there. */
  onSelect: (trigger: HTMLElement | undefined) => void;
  tone?: "danger";
  separatorBefore?: boolean;
}

function DotsGlyph() {
  return (
    <svg aria-hidden="true" viewBox="0 0 16 16" fill="currentColor">
      <circle cx="3" cy="8" r="1.3" />
      <circle cx="8" cy="8" r="1.3" />
      <circle cx="13" cy="8" r="1.3" />
    </svg>
  );
}

function MenuItems(props: { items: KebabMenuItem[]; trigger: () => HTMLElement | undefined }) {
  return (
    <For each={props.items}>
      {(item, index) => (
        <>
          <Show when={item.separatorBefore && index() > 0}>
            <MenuSeparator class="kebab-separator" />
          </Show>
          <MenuItem value={String(index())} tone={item.tone} onSelect={() => item.onSelect(props.trigger())}>
            {item.label}
          </MenuItem>
        </>
      )}
    </For>
  );
}

export function KebabMenu(props: { label: string; items: KebabMenuItem[]; class?: string; menuClass?: string; glyph?: JSX.Element }) {
  let trigger: HTMLButtonElement | undefined;
  return (
    <MenuRoot
      aria-label={props.label}
      positioning={{ placement: "bottom-start", gutter: 4 }}
      defaultHighlightedValue="0"
    >
      <MenuTrigger
        ref={trigger}
        class={`text-link kebab-trigger ${props.class ?? ""}`.trim()}
        aria-label={props.label}
        title={props.label}
      >
        {props.glyph ?? <DotsGlyph />}
      </MenuTrigger>
      <Portal>
        <MenuPositioner>
          <MenuContent class={`action-menu kebab-menu ${props.menuClass ?? ""}`.trim()} aria-label={props.label}>
            <MenuItems items={props.items} trigger={() => trigger} />
          </MenuContent>
        </MenuPositioner>
      </Portal>
    </MenuRoot>
  );
}

/** A menu opened by a secondary click on a row: placed at the pointer, the focus back on the row when it closes. */
export interface ContextMenuRequest {
  label: string;
  items: KebabMenuItem[];
  trigger: HTMLElement;
  point: { x: number; y: number };
}

/**
 * Places the open menu at a point. The menu's own anchor point is only set
 * by its context trigger; a menu opened for one of many rows has none, so
 * it is placed from the point once it is open.
 */
function PlaceAt(props: { point: { x: number; y: number } }) {
  const menu = useMenuContext();
  onMount(() => {
    const place = () => menu().reposition({ getAnchorRect: () => ({ ...props.point, width: 0, height: 0 }) });
    queueMicrotask(place);
    requestAnimationFrame(place);
  });
  return null;
}

export function ContextActionsMenu(props: { request: ContextMenuRequest; onClose: () => void }) {
  return (
    <MenuRoot
      open
      aria-label={props.request.label}
      positioning={{ placement: "bottom-start", gutter: 0 }}
      defaultHighlightedValue="0"
      onOpenChange={(details) => {
        if (details.open) return;
        props.onClose();
        queueMicrotask(() => {
          // An action that took the focus on (the rename field, a dialog) keeps it; the menu closes
          // after the action ran, so giving the row the focus then would end that action at once.
          const focused = document.activeElement;
          if (focused instanceof HTMLElement && focused !== document.body && focused.isConnected && !focused.closest("[role=menu]")) return;
          props.request.trigger.focus({ preventScroll: true });
        });
      }}
    >
      <PlaceAt point={props.request.point} />
      <Portal>
        <MenuPositioner>
          <MenuContent class="action-menu kebab-menu" aria-label={props.request.label}>
            <MenuItems items={props.request.items} trigger={() => props.request.trigger} />
          </MenuContent>
        </MenuPositioner>
      </Portal>
    </MenuRoot>
  );
}

export interface NoteActions {
  onRename: () => void;
  onDelete: () => void;
  onExport: () => void;
  onVersionHistory?: (() => void) | undefined;
  onReveal?: (() => void) | undefined;
}

/** The note actions menu of a row: labelled with the note's name; no confirmation before Delete (it offers Undo). */
export function noteActionsMenu(
  t: ReturnType<typeof useI18n>["t"],
  note: LibraryNote,
  actions: NoteActions,
): Pick<ContextMenuRequest, "label" | "items"> {
  const items: KebabMenuItem[] = [
    { label: t("actions.rename"), onSelect: actions.onRename },
    { label: t("actions.delete"), onSelect: actions.onDelete, tone: "danger" },
    { label: t("actions.export"), onSelect: actions.onExport },
  ];
  if (actions.onVersionHistory) items.push({ label: t("versionHistory.menu"), onSelect: actions.onVersionHistory });
  if (actions.onReveal) items.push({ label: t("actions.reveal"), onSelect: actions.onReveal });
  return { label: t("fileTree.actionsFor", { name: shownName(note.name) }), items };
}
