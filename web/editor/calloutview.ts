/**
 * The callout as the editor shows it: an aside with its icon, a fold
 * button, its titles and its content. Folding belongs to the view and is
 * never written into the note. The view also keeps the callout's preserved
 * source valid: the first edit inside drops it, returning to the loaded
 * content restores it, so the file gets its exact text back.
 */

import type { Fragment, Node as ProseNode } from "@milkdown/kit/prose/model";
import { Plugin } from "@milkdown/kit/prose/state";
import type { EditorView, NodeView, ViewMutationRecord } from "@milkdown/kit/prose/view";
import { trimWhitespace } from "../model/text";
import { calloutTone, calloutTypeClass } from "./callouts";
import { calloutIcon } from "./callouticons";
import { element } from "./dom";

interface PreservedSource {
  readonly original: string;
  readonly initialText: string;
}

function setText(target: HTMLElement, text: string): void {
  if (target.textContent !== text) target.textContent = text;
}

class CalloutView implements NodeView {
  readonly dom: HTMLElement;
  readonly contentDOM: HTMLElement;
  private readonly icon: HTMLElement;
  private readonly fold: HTMLButtonElement;
  private readonly foldSign: HTMLElement;
  private readonly heading: HTMLElement;
  private readonly defaultTitle: HTMLElement;
  private readonly collapsedTitle: HTMLElement;
  private readonly loadedContent: Fragment;
  private readonly loaded: PreservedSource;
  private expanded: boolean;
  private correctionPending = false;
  private destroyed = false;

  constructor(
    private node: ProseNode,
    private readonly view: EditorView,
    private readonly getPos: () => number | undefined,
  ) {
    const bodyId = `tarnel-callout-body-${crypto.randomUUID()}`;
    this.dom = element("aside", {});
    this.icon = element("span", { class: "tarnel-callout-icon", contenteditable: "false", "aria-hidden": "true" });
    this.fold = element("button", {
      class: "tarnel-callout-fold",
      contenteditable: "false",
      type: "button",
      "aria-controls": bodyId,
    });
    this.foldSign = element("span", { "aria-hidden": "true" }, "›");
    this.fold.append(this.foldSign);
    this.heading = element("span", {
      class: "tarnel-sr-only",
      contenteditable: "false",
      role: "heading",
      "aria-level": "3",
    });
    this.defaultTitle = element("span", {
      class: "tarnel-callout-default-title",
      contenteditable: "false",
      "aria-hidden": "true",
    });
    this.collapsedTitle = element("span", {
      class: "tarnel-callout-collapsed-title",
      contenteditable: "false",
      "aria-hidden": "true",
    });
    this.contentDOM = element("div", { class: "tarnel-callout-content", id: bodyId });
    this.dom.append(this.icon, this.fold, this.heading, this.defaultTitle, this.collapsedTitle, this.contentDOM);

    this.loadedContent = node.content;
    this.loaded = { original: String(node.attrs.original), initialText: String(node.attrs.initialText) };
    this.expanded = node.attrs.fold !== "-";

    this.fold.addEventListener("click", (event) => {
      event.stopPropagation();
      // A click made by the keyboard has no click count; the key handler toggles for it.
      if (event.detail !== 0) this.toggle();
    });
    this.fold.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      event.stopPropagation();
      this.toggle();
    });
    this.render();
    this.correctSource();
  }

  update(node: ProseNode): boolean {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    this.correctSource();
    return true;
  }

  stopEvent(event: Event): boolean {
    const target = event.target;
    return target === this.fold || target === this.foldSign;
  }

  ignoreMutation(mutation: ViewMutationRecord): boolean {
    if (mutation.type === "selection") return false;
    if (mutation.target === this.contentDOM) return mutation.type === "attributes";
    return !this.contentDOM.contains(mutation.target);
  }

  destroy(): void {
    this.destroyed = true;
    this.dom.remove();
  }

  private render(): void {
    const attrs = this.node.attrs;
    const type = String(attrs.calloutType);
    const defaultTitle = String(attrs.defaultTitle);
    const fold = String(attrs.fold);
    const title = trimWhitespace(this.node.firstChild?.textContent ?? "");
    const shown = title === "" ? defaultTitle : title;

    const aside = this.dom;
    aside.className = `tarnel-callout tarnel-callout-${calloutTypeClass(type)}`;
    aside.setAttribute("data-tarnel-callout", type);
    aside.setAttribute("data-tarnel-callout-tone", calloutTone(type));
    aside.setAttribute("data-marker", String(attrs.marker));
    aside.setAttribute("data-fold", fold);
    aside.setAttribute("data-default-title", defaultTitle);
    aside.setAttribute("data-authored-title", shown);
    aside.setAttribute("data-has-authored-title", title === "" ? "false" : "true");
    aside.setAttribute("role", "note");
    aside.setAttribute("aria-label", shown);

    setText(this.icon, calloutIcon(type));
    setText(this.heading, `${defaultTitle} callout`);
    setText(this.defaultTitle, defaultTitle);
    setText(this.collapsedTitle, shown);
    this.fold.hidden = fold === "";
    this.showExpanded(shown, type);
  }

  private showExpanded(title: string, type: string): void {
    this.fold.setAttribute("aria-label", `${this.expanded ? "Hide " : "Show "}${title} (${type}) callout body`);
    this.fold.setAttribute("aria-expanded", String(this.expanded));
    this.contentDOM.hidden = !this.expanded;
    this.dom.setAttribute("data-expanded", String(this.expanded));
  }

  private toggle(): void {
    this.expanded = !this.expanded;
    const title = this.dom.getAttribute("data-authored-title") || this.dom.getAttribute("data-default-title") || "Callout";
    const type = this.dom.getAttribute("data-tarnel-callout") || "note";
    this.showExpanded(title, type);
  }

  private expectedFor(node: ProseNode): PreservedSource {
    return node.content.eq(this.loadedContent) ? this.loaded : { original: "", initialText: "" };
  }

  private holds(node: ProseNode, expected: PreservedSource): boolean {
    return node.attrs.original === expected.original && node.attrs.initialText === expected.initialText;
  }

  /** Schedules setting `original` and `initialText` to what the content calls for, outside the undo history. */
  private correctSource(): void {
    if (this.correctionPending || this.holds(this.node, this.expectedFor(this.node))) return;
    this.correctionPending = true;
    queueMicrotask(() => {
      this.correctionPending = false;
      if (this.destroyed) return;
      const pos = this.getPos();
      if (pos === undefined) return;
      const node = this.view.state.doc.nodeAt(pos);
      if (!node || node.type.name !== "tarnel_callout") return;
      const expected = this.expectedFor(node);
      if (this.holds(node, expected)) return;
      const tr = this.view.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, ...expected });
      this.view.dispatch(tr.setMeta("addToHistory", false));
    });
  }
}

/** The editor plugin whose only content is the node view of `tarnel_callout`. */
export function calloutViewPlugin(): Plugin {
  return new Plugin({
    props: {
      nodeViews: {
        tarnel_callout: (node, view, getPos) => new CalloutView(node, view, getPos),
      },
    },
  });
}
