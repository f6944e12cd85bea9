// A bare editor with the product's dialect, for page checks of the
// rendered atoms. Every activation event that reaches the document is
// recorded in window.__events.
import { CrepeBuilder } from "@milkdown/crepe/builder";
import { codeMirror } from "@milkdown/crepe/feature/code-mirror";
import { latex } from "@milkdown/crepe/feature/latex";
import { registerMarkdownDialect } from "../../../web/editor/dialect";

declare global {
  interface Window {
    __events: Array<{ type: string; detail: unknown; target: string }>;
    __ready: boolean;
  }
}

window.__events = [];
for (const type of [
  "tarnel-temporal-activate",
  "tarnel-wiki-activate",
  "tarnel-wiki-edit",
  "tarnel-tag-activate",
  "tarnel-image-activate",
  "tarnel-attachment-activate",
]) {
  document.addEventListener(type, (event) => {
    window.__events.push({ type, detail: (event as CustomEvent).detail, target: (event.target as Element).tagName });
  });
}

const markdown = [
  "Meet @date(2024-05-01) about [[Plan|the plan]] and #project/alpha.",
  "",
  "- [ ] open task",
  "",
  "Costs $5 and $6.",
  "",
].join("\n");

const builder = new CrepeBuilder({ root: document.getElementById("editor")!, defaultValue: markdown });
// Math matters here: without it no dollar sign is special.
builder.addFeature(codeMirror).addFeature(latex);
registerMarkdownDialect(builder.editor);
await builder.create();
window.__ready = true;
