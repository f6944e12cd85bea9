// A real editor with the product's dialect, the kit's features as the
// editor host adds them and the editor's own plugins, wired to the parts the
// controller is built from: accessibility, note-link styles, attachment
// resolution, the editor's events, edit sessions and commands. Tests mount a
// note with window.__mount and drive the parts through window.__host.
import type { CrepeBuilder } from "@milkdown/crepe/builder";
import { createFeatureBuilder } from "../../../web/editor/features";
import { editorViewCtx, serializerCtx } from "@milkdown/kit/core";
import type { EditorView } from "@milkdown/kit/prose/view";
import type { NoteIndexEntry } from "../../../web/model/noteindex";
import { splitNoteText } from "../../../web/model/envelope";
import { registerMarkdownDialect } from "../../../web/editor/dialect";
import { editorInteractionPlugins } from "../../../web/editor/interactions";
import { writeBackSerialization, type WriteBackState } from "../../../web/editor/writeback";
import { enhanceEditorAccessibility, labelEditorSurface } from "../../../web/editor/accessibility";
import { createEditorAttachments, observeEditorAttachments, type AttachmentResolution } from "../../../web/editor/attachments";
import { TextSelection } from "@milkdown/kit/prose/state";
import { headingByFragment, headingInDocument, revealHeading } from "../../../web/editor/headings";
import { restyleNoteLinks } from "../../../web/editor/linkstyles";
import type { LinkActivation } from "../../../web/editor/linkactivation";
import { attachEditorEvents } from "../../../web/editor/editorevents";
import * as sessions from "../../../web/editor/sessions";
import { runEditorCommand, type EditorCommand } from "../../../web/editor/commands";
import { loadLatexStyles } from "../../../web/editor/math";

declare global {
  interface Window {
    __mount(markdown: string, options?: { notes?: NoteIndexEntry[]; answers?: Record<string, AttachmentResolution> }): Promise<void>;
    __view(): EditorView;
    __fileText(): string;
    __host: {
      activations: LinkActivation[];
      /** What the dialogs would open with: date-token and note-link edits, activated tags. */
      edits: unknown[];
      resolverCalls: Array<[string, boolean]>;
      setNotes(notes: NoteIndexEntry[]): void;
      sessions: typeof sessions;
      run(command: EditorCommand): boolean;
      /** A small opaque picture as a data address, for answers that load. */
      picture(): string;
      loadLatexStyles: typeof loadLatexStyles;
      revealHeading(text: string): boolean;
    };
  }
}

const root = document.getElementById("editor")!;
const params = new URLSearchParams(location.search);
document.documentElement.dataset.scheme = params.get("scheme") ?? "light";
document.documentElement.style.colorScheme = document.documentElement.dataset.scheme;

let builder: CrepeBuilder | undefined;
let written: WriteBackState | undefined;
let notes: NoteIndexEntry[] = [];
let dispose: (() => void) | undefined;

const host: Window["__host"] = {
  activations: [],
  edits: [],
  resolverCalls: [],
  setNotes(next) {
    notes = next;
    restyleNoteLinks(root, notes);
  },
  sessions,
  loadLatexStyles,
  revealHeading: (text) => revealHeading(root, text),
  run: (command) => {
    if (!builder) throw new Error("No editor is mounted.");
    return runEditorCommand(builder.editor.ctx, command);
  },
  picture() {
    const canvas = document.createElement("canvas");
    canvas.width = 40;
    canvas.height = 30;
    const context = canvas.getContext("2d")!;
    context.fillStyle = "#c33";
    context.fillRect(0, 0, 40, 30);
    return canvas.toDataURL("image/png");
  },
};
window.__host = host;

attachEditorEvents(root, {
  view: () => (builder ? builder.editor.ctx.get(editorViewCtx) : undefined),
  // The whole note is drawn here: its heading in the document, the caret at its start.
  revealFragment: (fragment) => {
    const view = window.__view();
    const pos = headingInDocument(view.state.doc, headingByFragment(fragment));
    if (pos === undefined) return;
    view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, pos + 1)));
    view.focus();
    const element = view.nodeDOM(pos);
    if (element instanceof HTMLElement) element.scrollIntoView({ block: "start" });
  },
  noteIndex: () => notes,
  recordSession: (session) => {
    sessions.registerTransientSession(window.__view(), session);
    return true;
  },
  onLinkActivate: (activation) => host.activations.push(activation),
  onDateTokenEdit: (edit) => host.edits.push(edit),
  onWikiLinkEdit: (edit) => host.edits.push(edit),
  onTagActivate: (tag) => host.edits.push({ tag }),
});

window.__mount = async (markdown, options = {}) => {
  dispose?.();
  await builder?.destroy();
  root.replaceChildren();
  notes = options.notes ?? [];
  host.activations = [];
  host.edits = [];
  host.resolverCalls = [];
  const answers = options.answers ?? {};
  builder = createFeatureBuilder(root, markdown);
  registerMarkdownDialect(builder.editor);
  builder.editor.use(
    editorInteractionPlugins({
      date: { root, mode: () => "plain", registerConversion: () => undefined },
      wikiLink: { root, noteIndex: () => notes },
      tag: { root, tagIndex: () => [] },
    }),
  );
  await builder.create();
  const attachments = createEditorAttachments((path, remote) => {
    host.resolverCalls.push([path, remote]);
    return answers[path];
  });
  labelEditorSurface(root);
  const accessibility = enhanceEditorAccessibility(root);
  restyleNoteLinks(root, notes);
  attachments.resolveEditorAttachments(root);
  const observer = observeEditorAttachments(root, attachments);
  dispose = () => {
    accessibility();
    observer();
  };
  written = { fileText: markdown, envelope: splitNoteText(markdown), baseline: markdownNow() };
};

const ctx = () => {
  if (!builder) throw new Error("No editor is mounted.");
  return builder.editor.ctx;
};
window.__view = () => ctx().get(editorViewCtx);
const markdownNow = () => ctx().get(serializerCtx)(window.__view().state.doc);
/** The note's text as the editor would write it back now. */
window.__fileText = () => {
  if (!written) throw new Error("No editor is mounted.");
  written = writeBackSerialization(written, markdownNow());
  return written.fileText;
};
