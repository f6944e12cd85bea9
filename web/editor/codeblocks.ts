/**
 * Code blocks as the kit shows them (a CodeMirror editor with its language
 * picker), in a chunk of their own that only notes with code blocks load
 * (lazycode.ts).
 */

import { defaultKeymap, indentWithTab } from "@codemirror/commands";
import { type KeyBinding, keymap } from "@codemirror/view";
import type { CodeBlockConfig } from "@milkdown/kit/component/code-block";
import { CodeMirrorBlock } from "@milkdown/kit/component/code-block";
import type { Ctx, SliceType } from "@milkdown/kit/ctx";
import type { Node } from "@milkdown/kit/prose/model";
import type { EditorView, NodeView } from "@milkdown/kit/prose/view";
import { basicSetup } from "codemirror";

export { basicSetup };

/**
 * The note's editor takes a code block's changes back itself (the kit binds
 * Undo and Redo to it ahead of these keys) and hands the block the result.
 * The basic set-up's own history would record that result as a change of
 * its own, and an Undo the note had nothing left for would put the text
 * back: its keys end here instead.
 */
const ownHistoryKeys: KeyBinding[] = ["Mod-z", "Mod-y", "Mod-Shift-z", "Mod-u", "Alt-u"].map((key) => ({
  key,
  run: () => true,
  preventDefault: true,
}));

/** The kit's code keys: CodeMirror's defaults, with Tab indenting, and no undo history of CodeMirror's own. */
export const codeKeys = keymap.of(ownHistoryKeys.concat(defaultKeymap, indentWithTab));

type LanguageDescription = CodeBlockConfig["languages"][number];

/** The languages a block can be set to, by name or alias, each loaded when a block first uses it. */
class LanguageLoader {
  private readonly byAlias = new Map<string, LanguageDescription>();

  constructor(private readonly languages: readonly LanguageDescription[]) {
    for (const language of languages) for (const alias of language.alias) this.byAlias.set(alias, language);
  }

  getAll(): { name: string; alias: readonly string[] }[] {
    return this.languages.map((language) => ({ name: language.name, alias: language.alias }));
  }

  load(name: string) {
    const language = this.byAlias.get(name.toLowerCase());
    if (!language) return Promise.resolve(undefined);
    return language.support ? Promise.resolve(language.support) : language.load();
  }
}

/**
 * Keys that move through the whole note. Inside a block, CodeMirror's own
 * bindings would keep the caret in the block (Ctrl+Home to the block's first
 * line) or leave it there while the page scrolls away under it (Page Down):
 * here they go to the note's editor instead, from the block's caret, and the
 * focus goes with the caret they put in the note.
 */
const NOTE_WIDE_KEYS: readonly { key: string; name: string; mod: boolean }[] = [
  { key: "PageDown", name: "PageDown", mod: false },
  { key: "PageUp", name: "PageUp", mod: false },
  { key: "Mod-Home", name: "Home", mod: true },
  { key: "Mod-End", name: "End", mod: true },
];

function noteWideKeys(note: EditorView): KeyBinding[] {
  const handOver = (name: string, mod: boolean, shiftKey: boolean) => () => {
    const event = new KeyboardEvent("keydown", { key: name, ctrlKey: mod, shiftKey, bubbles: true, cancelable: true });
    note.dom.dispatchEvent(event);
    // Nothing of the note's took the key: CodeMirror's own binding does it.
    if (!event.defaultPrevented) return false;
    note.focus();
    return true;
  };
  return NOTE_WIDE_KEYS.map(({ key, name, mod }) => ({
    key,
    run: handOver(name, mod, false),
    shift: handOver(name, mod, true),
    preventDefault: true,
  }));
}

/** The kit's block, with the note-wide keys ahead of its own. */
class NoteCodeBlock extends CodeMirrorBlock {
  constructor(...args: ConstructorParameters<typeof CodeMirrorBlock>) {
    super(...args);
    // The kit keeps its key list to itself; CodeMirror is made from it only when the block is first shown.
    const kit = this as unknown as { codeMirrorKeymap: () => KeyBinding[] };
    const own = kit.codeMirrorKeymap;
    kit.codeMirrorKeymap = () => noteWideKeys(this.view).concat(own());
  }
}

/** The node view maker of one editor, reading its code block configuration. */
export function codeBlockViews(ctx: Ctx, configKey: SliceType<CodeBlockConfig, string>) {
  const config = ctx.use(configKey);
  const loader = new LanguageLoader(config.get().languages);
  return (node: Node, view: EditorView, getPos: () => number | undefined): NodeView =>
    new NoteCodeBlock(node, view, getPos, loader as never, config.get(), (watcher) => config.on(watcher));
}
