/**
 * Task list items in the editor: "[ ]" typed at the start of a block makes
 * an open task, Enter continues or ends a task list, and every list item is
 * drawn by one view — a bullet or number, or for a task a checkbox that
 * toggles done, a state menu, and a live region that announces changes.
 *
 * Every change writes `tarnelTaskStatus` with `checked` null; the kit's own
 * task flag is never used.
 */

import type { Node as ProseNode, NodeType } from "@milkdown/kit/prose/model";
import { closeHistory } from "@milkdown/kit/prose/history";
import { InputRule } from "@milkdown/kit/prose/inputrules";
import { liftListItem, splitListItem } from "@milkdown/kit/prose/schema-list";
import { Plugin, type EditorState, type Transaction } from "@milkdown/kit/prose/state";
import { findWrapping } from "@milkdown/kit/prose/transform";
import type { EditorView, NodeView, ViewMutationRecord } from "@milkdown/kit/prose/view";
import { isBlank, WHITESPACE_CLASS } from "../model/text";
import { element } from "./dom";
import { placePopup } from "./popupgeometry";
import { taskStateLabel, taskStateSlug, taskStatusOf } from "./tasks";

/** The state menu's fixed entries, in order. */
export const taskStateChoices: ReadonlyArray<{ readonly state: string; readonly label: string }> = [
  { state: " ", label: "To do" },
  { state: "/", label: "In progress" },
  { state: "x", label: "Done" },
  { state: "-", label: "Cancelled" },
];

const TASK_SLUGS = ["todo", "progress", "done", "cancelled", "unknown"] as const;
const TOUCH_PRESS_MS = 550;
const MENU_WIDTH = 184;
const MENU_ROW_HEIGHT = 44;

/** Whether a list item is a task: its state attribute is a text, even an empty one. */
export function isTaskItem(item: ProseNode): boolean {
  return typeof item.attrs.tarnelTaskStatus === "string";
}

/** A task whose only child is a paragraph holding nothing but whitespace text. */
export function isBlankTaskItem(item: ProseNode): boolean {
  if (!isTaskItem(item) || item.childCount !== 1) return false;
  const paragraph = item.firstChild;
  if (paragraph?.type.name !== "paragraph") return false;
  let blank = true;
  paragraph.forEach((child) => {
    if (!child.isText || !isBlank(child.text ?? "")) blank = false;
  });
  return blank;
}

/** The attributes that make a list item a task in `state` (or an ordinary item for null). */
function withTaskStatus(item: ProseNode, state: string | null): Record<string, unknown> {
  return { ...item.attrs, checked: null, tarnelTaskStatus: state };
}

/** Depth of the nearest `list_item` at or above the position, or none. */
function listItemDepth($pos: EditorState["selection"]["$from"]): number | undefined {
  for (let depth = $pos.depth; depth > 0; depth--) {
    if ($pos.node(depth).type.name === "list_item") return depth;
  }
  return undefined;
}

const TASK_INPUT_RE = new RegExp(`^[${WHITESPACE_CLASS}]*\\[ ?\\][${WHITESPACE_CLASS}]$`);

/**
 * "[ ]" or "[]" after optional whitespace at the start of a block, then one
 * whitespace character (a space, a tab, or Enter's line feed): the block
 * becomes an open task, wrapped in a bullet list first when it is in none.
 */
export function taskInputRule(bulletList: NodeType): InputRule {
  return new InputRule(TASK_INPUT_RE, (state, _match, start, end) => {
    const tr = state.tr.delete(start, end);
    const $start = tr.doc.resolve(start);
    if (listItemDepth($start) === undefined) {
      const range = $start.blockRange();
      const wrapping = range && findWrapping(range, bulletList);
      if (range && wrapping) tr.wrap(range, wrapping);
    }
    const $mapped = tr.doc.resolve(tr.mapping.map(start));
    const depth = listItemDepth($mapped);
    if (depth === undefined) return null;
    const item = $mapped.node(depth);
    if (item.firstChild?.type.name !== "paragraph") return null;
    tr.setNodeMarkup($mapped.before(depth), undefined, withTaskStatus(item, " "));
    return closeHistory(tr);
  });
}

/** Runs a command on `state` and returns its transaction instead of dispatching it. */
function captured(command: (state: EditorState, dispatch: (tr: Transaction) => void) => boolean, state: EditorState) {
  let result: Transaction | undefined;
  const applied = command(state, (tr) => {
    result = tr;
  });
  return applied ? result : undefined;
}

/**
 * Enter in a task: at the end of its text it starts a new open task; in a
 * blank task it lifts the item out (a blank top-level task becomes a plain
 * paragraph, a nested one a plain item of the outer list).
 */
export function createTaskEnterPlugin(): Plugin {
  return new Plugin({
    props: {
      handleKeyDown: (view, event) => {
        if (event.key !== "Enter" || event.isComposing || view.composing) return false;
        const { state } = view;
        const selection = state.selection;
        if (!selection.empty || !selection.$from.parent.isTextblock) return false;
        const itemType = state.schema.nodes.list_item;
        if (!itemType) return false;
        const $cursor = selection.$from;
        const depth = listItemDepth($cursor);
        if (depth === undefined) return false;
        const item = $cursor.node(depth);
        if (!isTaskItem(item)) return false;

        let tr: Transaction | undefined;
        if (isBlankTaskItem(item)) {
          tr = captured(liftListItem(itemType), state);
          if (!tr) return false;
          const $after = tr.selection.$from;
          const after = listItemDepth($after);
          if (after !== undefined && isTaskItem($after.node(after))) {
            tr.setNodeMarkup($after.before(after), undefined, withTaskStatus($after.node(after), null));
          }
        } else {
          if ($cursor.parentOffset !== $cursor.parent.content.size) return false;
          tr = captured(splitListItem(itemType, withTaskStatus(item, " ")), state);
          if (!tr) return false;
        }
        view.dispatch(closeHistory(tr.scrollIntoView()));
        return true;
      },
    },
  });
}

/**
 * The live region all task items of an editor share, created on first use
 * inside the editor root (or the surface's parent, or the surface).
 */
export function taskLiveRegion(view: EditorView): HTMLElement {
  const surface = view.dom;
  const container = surface.closest<HTMLElement>(".tarnel-milkdown-root") ?? surface.parentElement ?? surface;
  const existing = container.querySelector<HTMLElement>(".tarnel-task-live-region");
  if (existing) return existing;
  const region = element("span", {
    class: "tarnel-sr-only tarnel-task-live-region",
    role: "status",
    "aria-live": "polite",
    "aria-atomic": "true",
  });
  container.append(region);
  return region;
}

/** Empties the live region, then on the next frame announces the new state. */
export function announceTaskChange(view: EditorView, state: string): void {
  const region = taskLiveRegion(view);
  region.textContent = "";
  requestAnimationFrame(() => {
    region.textContent = `Task changed to ${taskStateLabel(state)}.`;
  });
}

function isDone(state: string): boolean {
  return state === "x" || state === "X";
}

/** The checkbox's accessible checked state. */
export function taskAriaChecked(state: string): "mixed" | "true" | "false" {
  if (state === "/") return "mixed";
  return isDone(state) ? "true" : "false";
}

/** What a click on the checkbox makes of a state: done becomes to do, anything else done. */
export function toggledTaskState(state: string): string {
  return isDone(state) ? " " : "x";
}

/** The menu's entries for the current state: the four choices, plus the unrecognised state kept as-is. */
export function taskMenuEntries(status: string): Array<{ state: string; label: string; current: boolean }> {
  const entries = taskStateChoices.map((choice) => ({
    ...choice,
    current: choice.state === status || (isDone(choice.state) && isDone(status)),
  }));
  if (!entries.some((entry) => entry.current)) {
    entries.push({ state: status, label: `Unrecognized state (${status}) — keep as-is`, current: true });
  }
  return entries;
}

class ListItemView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly item: HTMLLIElement;
  private readonly labelWrapper: HTMLElement;
  private selected = false;
  private checkbox: HTMLButtonElement | undefined;
  private menu: HTMLElement | undefined;
  private touchTimer: ReturnType<typeof setTimeout> | undefined;
  private longPress = false;
  private readonly onDocumentPointerDown = (event: Event) => {
    if (!(event.target instanceof Node) || !this.labelWrapper.contains(event.target)) this.closeMenu(false);
  };

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    this.dom = element("div", { class: "milkdown-list-item-block" });
    this.item = element("li", { class: "list-item" });
    this.labelWrapper = element("div", { class: "label-wrapper", contenteditable: "false" });
    const children = element("div", { class: "children" });
    this.contentDOM = element("div", { class: "content-dom", "data-content-dom": "true" });
    children.append(this.contentDOM);
    this.item.append(this.labelWrapper, children);
    this.dom.append(this.item);
    this.render();
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  selectNode(): void {
    this.selected = true;
    this.render();
  }

  deselectNode(): void {
    this.selected = false;
    this.render();
  }

  stopEvent(event: Event): boolean {
    // Undo and redo still reach the editor while the checkbox or the menu has the focus.
    if (event instanceof KeyboardEvent && (event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "z") {
      return false;
    }
    return event.target instanceof Node && this.labelWrapper.contains(event.target);
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    if (mutation.type === "selection") return false;
    if (mutation.target === this.contentDOM) return mutation.type === "attributes";
    return !this.contentDOM.contains(mutation.target);
  }

  destroy(): void {
    this.cancelTouchPress();
    this.closeMenu(false);
    this.dom.remove();
  }

  private render(): void {
    const status = taskStatusOf(this.node);
    const slug = status === null ? undefined : taskStateSlug(status);
    this.dom.classList.toggle("tarnel-task-item", status !== null);
    for (const each of TASK_SLUGS) this.dom.classList.toggle(`tarnel-task-item-${each}`, each === slug);
    this.labelWrapper.classList.toggle("tarnel-task-label", status !== null);

    if (status === null || slug === undefined) {
      this.closeMenu(false);
      this.checkbox = undefined;
      const ordered = this.node.attrs.listType === "ordered";
      const label = element(
        "span",
        { class: `milkdown-icon label ${ordered ? "ordered" : "bullet"}`, "aria-hidden": "true" },
        ordered ? String(this.node.attrs.label ?? "") : "•",
      );
      this.labelWrapper.replaceChildren(label);
    } else {
      if (!this.checkbox) {
        this.checkbox = this.createCheckbox();
        this.labelWrapper.replaceChildren(this.checkbox);
      }
      const checkbox = this.checkbox;
      checkbox.className = `tarnel-task-control tarnel-task-${slug}`;
      checkbox.setAttribute("data-tarnel-task-status", status);
      checkbox.setAttribute("aria-checked", taskAriaChecked(status));
      checkbox.setAttribute(
        "aria-label",
        `Task: ${taskStateLabel(status)}. Press Enter or Space to advance; open the context menu to choose a state.`,
      );
      checkbox.disabled = !this.view.editable;
      taskLiveRegion(this.view);
    }
    this.item.classList.toggle("ProseMirror-selectednode", this.selected);
  }

  private createCheckbox(): HTMLButtonElement {
    const checkbox = element("button", { type: "button", role: "checkbox" });
    checkbox.addEventListener("click", (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (this.longPress) {
        // The click that ends a touch press opened the menu; it does not toggle.
        this.longPress = false;
        return;
      }
      this.toggle();
    });
    checkbox.addEventListener("keydown", (event) => {
      if ((event.key === "Enter" || event.key === " ") && taskStatusOf(this.node) !== null) {
        event.preventDefault();
        event.stopPropagation();
        this.toggle();
      } else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
        event.preventDefault();
        event.stopPropagation();
        this.openMenu();
      }
    });
    checkbox.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      event.stopPropagation();
      this.openMenu();
    });
    checkbox.addEventListener("pointerdown", (event) => {
      if (event.pointerType !== "touch") return;
      this.cancelTouchPress();
      this.touchTimer = setTimeout(() => {
        this.touchTimer = undefined;
        this.longPress = true;
        this.openMenu();
      }, TOUCH_PRESS_MS);
    });
    for (const type of ["pointerup", "pointercancel", "pointermove"]) {
      checkbox.addEventListener(type, () => this.cancelTouchPress());
    }
    return checkbox;
  }

  private cancelTouchPress(): void {
    if (this.touchTimer !== undefined) clearTimeout(this.touchTimer);
    this.touchTimer = undefined;
  }

  private toggle(): void {
    const status = taskStatusOf(this.node);
    if (status !== null) this.setStatus(toggledTaskState(status));
  }

  /** Writes the item's state as one undoable change and announces it; skipped when it cannot apply. */
  private setStatus(state: string): void {
    if (!this.view.editable) return;
    const pos = this.getPos();
    if (pos === undefined) return;
    const node = this.view.state.doc.nodeAt(pos);
    if (!node || node.type.name !== "list_item") return;
    const first = state === "" ? undefined : String.fromCodePoint(state.codePointAt(0) ?? 0);
    if (first === undefined) return;
    const tr = this.view.state.tr.setNodeMarkup(pos, undefined, withTaskStatus(node, first));
    this.view.dispatch(closeHistory(tr));
    announceTaskChange(this.view, first);
  }

  private openMenu(): void {
    const checkbox = this.checkbox;
    if (!checkbox || !this.view.editable) return;
    this.closeMenu(false);
    const status = taskStatusOf(this.node);
    if (status === null) return;

    const menu = element("div", { class: "tarnel-task-menu", role: "menu", "aria-label": "Task state" });
    const entries = taskMenuEntries(status).map((entry) => {
      const button = element("button", {
        type: "button",
        role: "menuitemradio",
        "aria-checked": entry.current ? "true" : "false",
        "data-task-state": taskStateSlug(entry.state),
      });
      button.append(
        element("span", { class: "tarnel-task-menu-indicator", "aria-hidden": "true" }),
        element("span", {}, entry.label),
      );
      button.addEventListener("pointerdown", (event) => event.preventDefault());
      button.addEventListener("click", (event) => {
        event.preventDefault();
        event.stopPropagation();
        this.choose(entry.state);
      });
      return button;
    });
    menu.append(...entries);
    menu.addEventListener("keydown", (event) => this.onMenuKey(event, entries));

    this.labelWrapper.append(menu);
    this.menu = menu;
    const anchor = checkbox.getBoundingClientRect();
    const placement = placePopup({
      anchor,
      root: { left: 0, top: 0 },
      menuWidth: menu.offsetWidth || MENU_WIDTH,
      menuHeight: menu.offsetHeight || entries.length * MENU_ROW_HEIGHT + 10,
    });
    menu.style.left = `${placement.left}px`;
    menu.style.top = `${placement.top}px`;
    document.addEventListener("pointerdown", this.onDocumentPointerDown, true);
    entries[0]?.focus();
  }

  private onMenuKey(event: KeyboardEvent, entries: readonly HTMLButtonElement[]): void {
    const n = entries.length;
    const i = entries.findIndex((entry) => entry === document.activeElement);
    let next: number | undefined;
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        this.closeMenu(true);
        return;
      case "Enter":
      case " ":
        if (i < 0) return;
        event.preventDefault();
        event.stopPropagation();
        entries[i]?.click();
        return;
      case "ArrowDown":
        next = (i + 1) % n;
        break;
      case "ArrowUp":
        next = (i - 1 + n) % n;
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = n - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
    entries[next]?.focus();
  }

  private choose(state: string): void {
    this.setStatus(state);
    this.closeMenu(false);
    requestAnimationFrame(() => this.checkbox?.focus());
  }

  private closeMenu(focusBack: boolean): void {
    if (!this.menu) return;
    this.menu.remove();
    this.menu = undefined;
    document.removeEventListener("pointerdown", this.onDocumentPointerDown, true);
    if (focusBack) this.checkbox?.focus();
  }
}

/** The node view of every list item, ordinary ones included. */
export function listItemView(node: ProseNode, view: EditorView, getPos: () => number | undefined): NodeView {
  return new ListItemView(node, view, getPos);
}

/** The editor plugin that draws list items with `listItemView`. */
export function listItemViewPlugin(): Plugin {
  return new Plugin({ props: { nodeViews: { list_item: listItemView } } });
}
