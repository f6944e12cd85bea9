// The editor host mounted the way the application shell mounts it, with a
// recording stand-in for the shell: every property is held in one store the
// tests change through window.__set, and everything the host reports
// (changes, commit answers, errors, readiness, link activations and edits)
// is recorded on window.__shell. The shell's own rule is followed: a
// reported text becomes the new `value` at once.
import { CrepeBuilder } from "@milkdown/crepe/builder";
import { batch } from "solid-js";
import { render } from "solid-js/web";
import { createStore } from "solid-js/store";
import { MarkdownEditor, type EditorCommitEvent, type EditorHandle, type MarkdownEditorProps } from "../../../web/editor/markdowneditor";
import { clearEditor } from "../../../web/editor/opening";
import { editorViewCtx } from "@milkdown/kit/core";
import {
  createEditorEnginePool,
  createMarkdownEditorController,
  type EditorEngine,
  type EditorEnginePool,
} from "../../../web/editor/controller";

type ShellState = Omit<MarkdownEditorProps, "onChange" | "onHandle" | "onError" | "onReady" | "onCommitResult">;

interface Shell {
  changes: string[];
  commits: EditorCommitEvent[];
  errors: string[];
  ready: number;
  /** Link activations, note-link and date-token edits, in order. */
  events: unknown[];
  handle: EditorHandle | undefined;
}

declare global {
  interface Window {
    __open(value: string, initial?: Partial<ShellState>): void;
    __set(patch: Partial<ShellState>): void;
    __value(): string;
    __shell: Shell;
    __close(): void;
    /** Mounts a bare controller on an engine that fails at `stage`; what the host would see. */
    __failingMount(stage: "factory" | "listeners" | "create"): Promise<{ errors: string[]; ready: boolean; text: string }>;
    /**
     * Mounts a bare controller on `note`, then empties its editor under it
     * and types there; what the host hears and takes from it afterwards.
     */
    __emptiedUnderNote(note: string): Promise<{ changes: string[]; errors: string[]; flushed: string; replaced: string }>;
    /** Three notes in turn on one root through a pool of kept editors; the second note's mount fails late. */
    __failingKeptMount(): Promise<{
      errors: string[];
      ready: string[];
      /** Elements in the root after each note's mount. */
      children: number[];
      /** Editors built in all. */
      built: number;
      shown: string;
    }>;
  }
}

const canvas = document.getElementById("canvas")!;
let dispose: (() => void) | undefined;
let setState: ReturnType<typeof createStore<ShellState>>[1] | undefined;
let state: ShellState | undefined;

const fresh = (): Shell => ({ changes: [], commits: [], errors: [], ready: 0, events: [], handle: undefined });
window.__shell = fresh();

window.__open = (value, initial = {}) => {
  dispose?.();
  window.__shell = fresh();
  const shell = window.__shell;
  const [store, set] = createStore<ShellState>({ value, mode: "visual", spellcheck: true, ...initial });
  state = store;
  setState = set;
  dispose = render(
    () => (
      <MarkdownEditor
        value={store.value}
        mode={store.mode}
        spellcheck={store.spellcheck}
        readonly={store.readonly}
        noteIndex={store.noteIndex}
        headingReveal={store.headingReveal}
        wikiLinkCommit={store.wikiLinkCommit}
        wikiLinkCancelId={store.wikiLinkCancelId}
        createdNoteLinkCommit={store.createdNoteLinkCommit}
        dateTokenCommit={store.dateTokenCommit}
        dateTokenCancelId={store.dateTokenCancelId}
        dateShortcutDecision={store.dateShortcutDecision}
        onChange={(text) => {
          shell.changes.push(text);
          set("value", text);
        }}
        onHandle={(handle) => (shell.handle = handle)}
        onError={(error) => shell.errors.push(error.message)}
        onReady={() => shell.ready++}
        onCommitResult={(event) => shell.commits.push(event)}
        onLinkActivate={(activation) => shell.events.push(activation)}
        onWikiLinkEdit={(edit) => shell.events.push(edit)}
        onDateTokenEdit={(edit) => shell.events.push(edit)}
      />
    ),
    canvas,
  );
};

window.__set = (patch) => {
  if (!setState) throw new Error("No editor is open.");
  const set = setState;
  // A store merges an object into the one it holds; the shell gives each request as a new value.
  batch(() => {
    for (const [key, value] of Object.entries(patch)) {
      if (typeof value === "object" && value !== null) set(key as keyof ShellState, undefined as never);
      set(key as keyof ShellState, value as never);
    }
  });
};
window.__value = () => {
  if (!state) throw new Error("No editor is open.");
  return state.value;
};
window.__close = () => {
  dispose?.();
  dispose = undefined;
};

window.__failingMount = async (stage) => {
  const root = document.getElementById("bare")!;
  root.replaceChildren();
  const errors: string[] = [];
  let ready = false;
  const controller = createMarkdownEditorController({
    root,
    value: "Kept text\n",
    createEngine: (element, body): EditorEngine => {
      if (stage === "factory") throw "the factory broke";
      const builder = new CrepeBuilder({ root: element, defaultValue: body });
      return {
        editor: builder.editor,
        on: (register) => {
          if (stage === "listeners") throw new Error("the listeners broke");
          return builder.on(register);
        },
        create: async () => {
          if (stage === "create") throw new Error("the engine broke");
          return builder.create();
        },
        destroy: () => builder.destroy(),
        setReadonly: (flag) => builder.setReadonly(flag),
        getMarkdown: () => builder.getMarkdown(),
      };
    },
    onChange: () => errors.push("a change was reported"),
    onReady: () => (ready = true),
    onError: (error) => errors.push(error.message),
  });
  await controller.mount();
  return { errors, ready, text: controller.getMarkdown() };
};

window.__emptiedUnderNote = async (note) => {
  const root = document.getElementById("bare")!;
  root.replaceChildren();
  const changes: string[] = [];
  const errors: string[] = [];
  let builder: CrepeBuilder | undefined;
  const controller = createMarkdownEditorController({
    root,
    value: note,
    createEngine: (element, body) => (builder = new CrepeBuilder({ root: element, defaultValue: body })),
    onChange: (text) => changes.push(text),
    onError: (error) => errors.push(error.message),
  });
  await controller.mount();
  const editor = builder!.editor;
  // Past the mount's first macrotask, from which on changes are written back.
  await new Promise((resolve) => setTimeout(resolve, 0));
  clearEditor(editor);
  const view = editor.ctx.get(editorViewCtx);
  view.dispatch(view.state.tr.insertText("typed", 1));
  // Past the kit's change report, 200 ms after the last change.
  await new Promise((resolve) => setTimeout(resolve, 400));
  const flushed = controller.getMarkdown();
  controller.replaceMarkdown(`${note}More\n`);
  const replaced = controller.getMarkdown();
  await controller.destroy();
  return { changes, errors, flushed, replaced };
};

window.__failingKeptMount = async () => {
  const root = document.getElementById("bare")!;
  root.replaceChildren();
  const errors: string[] = [];
  const ready: string[] = [];
  const children: number[] = [];
  let built = 0;
  let readonlyBreaks = false;
  const pool: EditorEnginePool = createEditorEnginePool();
  const mountNote = async (value: string) => {
    const controller = createMarkdownEditorController({
      root,
      value,
      engines: pool,
      createEngine: (element, body): EditorEngine => {
        built++;
        const builder = new CrepeBuilder({ root: element, defaultValue: body });
        return {
          editor: builder.editor,
          on: (register) => builder.on(register),
          create: () => builder.create(),
          destroy: () => builder.destroy(),
          setReadonly: (flag) => {
            if (readonlyBreaks) throw new Error("the read-only switch broke");
            return builder.setReadonly(flag);
          },
          getMarkdown: () => builder.getMarkdown(),
        };
      },
      onChange: () => errors.push("a change was reported"),
      onReady: () => ready.push(value),
      onError: (error) => errors.push(error.message),
    });
    await controller.mount();
    children.push(root.children.length);
    return controller;
  };
  await (await mountNote("First\n")).destroy();
  readonlyBreaks = true;
  await (await mountNote("Second\n")).destroy();
  readonlyBreaks = false;
  await mountNote("Third\n");
  return { errors, ready, children, built, shown: root.querySelector(".ProseMirror")?.textContent ?? "" };
};
