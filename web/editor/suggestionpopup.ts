/**
 * What the editor's suggestion popups share: the list element and its
 * option rows, refreshing on every editor update, the keys, closing, and
 * committing a row as one undoable transaction.
 *
 * A popup never changes the document by itself; only a commit does.
 */

import type { Node as ProseNode } from "@milkdown/kit/prose/model";
import { closeHistory } from "@milkdown/kit/prose/history";
import { TextSelection, type EditorState } from "@milkdown/kit/prose/state";
import type { EditorView } from "@milkdown/kit/prose/view";
import { estimatePopupHeight, placePopup, scrollOptionIntoView } from "./popupgeometry";
import type { SuggestionTrigger } from "./triggers";

/** The fixed values of one popup. */
export interface SuggestionPopupSpec<Trigger extends SuggestionTrigger, Row> {
  /** Classes of the list element. */
  readonly listClass: string;
  /** Prefix of the list id ("-" and a random UUID follow); no id, row ids or active descendant without it. */
  readonly idPrefix?: string;
  readonly ariaLabel: string;
  /** Classes of every row. */
  readonly rowClass: string;
  /** The width assumed while the list has not been laid out. */
  readonly fallbackWidth: number;
  /** The element the list is appended to and placed in; none skips showing it. */
  container(view: EditorView): HTMLElement | null;
  find(state: EditorState): Trigger | undefined;
  rows(trigger: Trigger, view: EditorView): Row[];
  /** Fills a row's button; texts go in as text, never as markup. */
  renderRow(row: Row, button: HTMLButtonElement): void;
  /** Commits a row with a suffix typed after it; false when nothing changed. */
  commit(view: EditorView, row: Row, suffix: string): boolean;
  /** Called when the popup closes, for state of its own. */
  onClose?(): void;
}

/** One popup's state for the lifetime of its editor. */
export class SuggestionPopup<Trigger extends SuggestionTrigger, Row> {
  view: EditorView | undefined;
  element: HTMLDivElement | undefined;
  rows: Row[] = [];
  highlighted = 0;
  private readonly listId: string | undefined;

  constructor(private readonly spec: SuggestionPopupSpec<Trigger, Row>) {
    this.listId = spec.idPrefix === undefined ? undefined : `${spec.idPrefix}-${crypto.randomUUID()}`;
  }

  /** The plugin view: shows the popup at once, refreshes on every update and closes when destroyed. */
  readonly pluginView = (view: EditorView): { update(view: EditorView): void; destroy(): void } => {
    this.refresh(view);
    return { update: (updated) => this.refresh(updated), destroy: () => this.close() };
  };

  /** The key handler of the popups without keys of their own: the navigation keys while active. */
  readonly handleKeyDown = (view: EditorView, event: KeyboardEvent): boolean => {
    this.view = view;
    return this.isActive(view) && this.handleNavigationKey(view, event);
  };

  /** The trigger in the view's current state, if any. */
  trigger(view: EditorView): Trigger | undefined {
    return this.spec.find(view.state);
  }

  /** Recomputes the rows and shows, moves or closes the list. */
  refresh(view: EditorView): void {
    this.view = view;
    const trigger = this.spec.find(view.state);
    if (!trigger) {
      this.close();
      return;
    }
    const rows = this.spec.rows(trigger, view);
    if (rows.length === 0) {
      this.close();
      return;
    }
    this.rows = rows;
    this.highlighted = Math.min(this.highlighted, rows.length - 1);

    const container = this.spec.container(view);
    if (!this.element) {
      const list = document.createElement("div");
      list.className = this.spec.listClass;
      if (this.listId !== undefined) list.id = this.listId;
      list.setAttribute("role", "listbox");
      list.setAttribute("aria-label", this.spec.ariaLabel);
      container?.append(list);
      this.element = list;
    }
    const list = this.element;
    list.replaceChildren(...rows.map((row, index) => this.rowButton(row, index)));

    const active = this.optionId(this.highlighted);
    if (active !== undefined) view.dom.setAttribute("aria-activedescendant", active);

    if (container) {
      const anchor = view.coordsAtPos(view.state.selection.from);
      const root = container.getBoundingClientRect();
      const placement = placePopup({
        anchor,
        root,
        menuWidth: list.offsetWidth || this.spec.fallbackWidth,
        menuHeight: estimatePopupHeight(list, rows.length),
      });
      list.style.left = `${placement.left}px`;
      list.style.top = `${placement.top}px`;
    }
    scrollOptionIntoView(list, this.highlighted);
  }

  /** Removes the list and forgets the rows; the highlighted index stays. */
  close(): void {
    this.rows = [];
    this.spec.onClose?.();
    if (!this.element) return;
    this.element.remove();
    this.element = undefined;
    // Only a popup that was showing owns the attribute: another one may be open.
    if (this.listId !== undefined) this.view?.dom.removeAttribute("aria-activedescendant");
  }

  /** Moves the highlight by one row, wrapping at both ends. */
  move(view: EditorView, step: 1 | -1): void {
    const count = this.rows.length;
    this.highlighted = (this.highlighted + step + count) % count;
    this.refresh(view);
  }

  /** Commits the highlighted row. */
  commitHighlighted(view: EditorView, suffix = ""): boolean {
    const row = this.rows[this.highlighted];
    return row !== undefined && this.spec.commit(view, row, suffix);
  }

  /** Whether the trigger still matches and rows are showing: only then do the keys belong to the popup. */
  isActive(view: EditorView): boolean {
    return this.rows.length > 0 && this.spec.find(view.state) !== undefined;
  }

  /**
   * Escape, the arrows, Enter and Tab while the popup is active. Modifiers are
   * not examined, so Shift+Tab commits as Tab does.
   */
  handleNavigationKey(view: EditorView, event: KeyboardEvent): boolean {
    switch (event.key) {
      case "Escape":
        this.close();
        return true;
      case "ArrowDown":
        this.move(view, 1);
        return true;
      case "ArrowUp":
        this.move(view, -1);
        return true;
      case "Enter":
      case "Tab":
        return this.commitHighlighted(view);
      default:
        return false;
    }
  }

  private optionId(index: number): string | undefined {
    return this.listId === undefined ? undefined : `${this.listId}-option-${index}`;
  }

  private rowButton(row: Row, index: number): HTMLButtonElement {
    const button = document.createElement("button");
    button.type = "button";
    const id = this.optionId(index);
    if (id !== undefined) button.id = id;
    button.className = this.spec.rowClass;
    button.setAttribute("role", "option");
    button.setAttribute("aria-selected", index === this.highlighted ? "true" : "false");
    this.spec.renderRow(row, button);
    // The editor keeps its focus and selection while a row is pressed.
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", () => {
      if (this.view) this.spec.commit(this.view, row, "");
    });
    return button;
  }
}

/**
 * Replaces the trigger and query (from `from` to the cursor) by `content`,
 * with the cursor after it, as one transaction that starts a new undo step.
 */
export function replaceTrigger(view: EditorView, from: number, content: ProseNode | readonly ProseNode[]): void {
  const { state } = view;
  const to = state.selection.from;
  const nodes = Array.isArray(content) ? content : [content as ProseNode];
  const tr = state.tr.replaceWith(from, to, nodes);
  const size = nodes.reduce((sum, node) => sum + node.nodeSize, 0);
  tr.setSelection(TextSelection.create(tr.doc, from + size));
  view.dispatch(closeHistory(tr.scrollIntoView()));
}

/** An atom followed by the typed suffix, if any. */
export function withSuffix(state: EditorState, node: ProseNode, suffix: string): ProseNode[] {
  return suffix === "" ? [node] : [node, state.schema.text(suffix)];
}

/** Sets an element's text, creating it when needed. Text only: values come from notes and paths. */
export function textElement<K extends keyof HTMLElementTagNameMap>(tag: K, text: string): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  element.textContent = text;
  return element;
}
