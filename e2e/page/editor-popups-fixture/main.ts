// A real editor with the product's dialect, the kit's features as the
// editor host adds them, and the editor's own popups, callout view and task
// items. Tests mount a note with window.__mount and read back what the
// editor would write (window.__markdown) and what it reported to its host.
import type { CrepeBuilder } from "@milkdown/crepe/builder";
import { createFeatureBuilder } from "../../../web/editor/features";
import { editorViewCtx, serializerCtx } from "@milkdown/kit/core";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { DateShortcutMode } from "../../../web/model/dateshortcuts";
import type { NoteIndexEntry } from "../../../web/model/noteindex";
import type { TagIndex } from "../../../web/model/tags";
import { registerMarkdownDialect } from "../../../web/editor/dialect";
import { editorInteractionPlugins } from "../../../web/editor/interactions";
import { writeBackSerialization, type WriteBackState } from "../../../web/editor/writeback";
import { splitNoteText } from "../../../web/model/envelope";

interface Reported {
  conversions: Array<{ conversion: unknown; from: number; inserted: string; rangeSize: number }>;
  firstConversions: unknown[];
  createLinks: Array<{ sessionId: string; source: string; from: number }>;
  createNotes: unknown[];
}

declare global {
  interface Window {
    __mount(markdown: string, options?: { mode?: DateShortcutMode; notes?: NoteIndexEntry[]; tags?: TagIndex }): Promise<void>;
    __markdown(): string;
    __fileText(): string;
    __view(): EditorView;
    __reported: Reported;
    __setMode(mode: DateShortcutMode): void;
    __pluginOrder(): string[];
  }
}

const root = document.getElementById("editor")!;
const params = new URLSearchParams(location.search);
document.documentElement.dataset.scheme = params.get("scheme") ?? "light";
document.documentElement.style.colorScheme = document.documentElement.dataset.scheme;

let builder: CrepeBuilder | undefined;
let written: WriteBackState | undefined;
let mode: DateShortcutMode = "plain";
let notes: NoteIndexEntry[] = [];
let tags: TagIndex = [];

window.__setMode = (next) => {
  mode = next;
};

window.__mount = async (markdown, options = {}) => {
  await builder?.destroy();
  root.replaceChildren();
  mode = options.mode ?? "plain";
  notes = options.notes ?? [];
  tags = options.tags ?? [];
  window.__reported = { conversions: [], firstConversions: [], createLinks: [], createNotes: [] };
  const reported = window.__reported;
  const registerCreateLink = (sessionId: string, source: string, from: number) => {
    reported.createLinks.push({ sessionId, source, from });
  };
  const onCreateNote = (request: unknown) => {
    reported.createNotes.push({ ...(request as object), linksSoFar: reported.createLinks.length });
  };
  builder = createFeatureBuilder(root, markdown);
  registerMarkdownDialect(builder.editor);
  builder.editor.use(
    editorInteractionPlugins({
      date: {
        root,
        mode: () => mode,
        registerConversion: (conversion, from, inserted, rangeSize) =>
          reported.conversions.push({ conversion, from, inserted, rangeSize }),
        onFirstConversion: (conversion) => reported.firstConversions.push(conversion),
        noteIndex: () => notes,
        onCreateNote,
        registerCreateLink,
      },
      wikiLink: { root, noteIndex: () => notes, onCreateNote, registerCreateLink },
      tag: { root, tagIndex: () => tags },
    }),
  );
  await builder.create();
  const envelope = splitNoteText(markdown);
  written = { fileText: markdown, envelope, baseline: window.__markdown() };
};

const ctx = () => {
  if (!builder) throw new Error("No editor is mounted.");
  return builder.editor.ctx;
};
window.__view = () => ctx().get(editorViewCtx);
window.__markdown = () => ctx().get(serializerCtx)(window.__view().state.doc);
/** The note's text as the editor would write it back now. */
window.__fileText = () => {
  if (!written) throw new Error("No editor is mounted.");
  written = writeBackSerialization(written, window.__markdown());
  return written.fileText;
};
window.__pluginOrder = () =>
  window.__view().state.plugins.map((plugin) => {
    const key = (plugin as unknown as { key: string }).key.replace(/\$\d*$/, "");
    const keyDown = plugin.props.handleKeyDown ? " keydown" : "";
    const views = Object.keys(plugin.props.nodeViews ?? {}).join(",");
    return `${key}${keyDown}${views ? ` views:${views}` : ""}`;
  });
