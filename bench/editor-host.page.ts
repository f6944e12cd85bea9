/**
 * The page side of the editor host benchmark (bench/editor-host.mjs),
 * bundled and run inside the app's WebKitGTK page: the editor host is
 * mounted as the shell mounts it, on a visible layer over the app, with a
 * stand-in shell that takes every reported text as its new value.
 *
 * - typing: letters inserted as the system's text input inserts them (an
 *   "insertText" edit the editor reads back from its DOM), each timed from
 *   the keystroke to the first moment after the next frame was painted;
 *   beside it, the same in a plain text area holding the same note;
 * - flush: the host's flushValue right after a keystroke (the written-back
 *   file text before the editor's own 200 ms report);
 * - switching: visual → source and source → visual, each to its first paint
 *   (and to the source text holding the whole note),
 *   without typing and after one typed letter; beside it, a plain text area
 *   with the note shown and removed again, and a bare mount of the host on
 *   an empty note.
 */

import type { CrepeBuilder } from "@milkdown/crepe/builder";
import { EditorState } from "@milkdown/kit/prose/state";
import { EditorView } from "@milkdown/kit/prose/view";
import { createFeatureBuilder } from "../web/editor/features";
import { createSignal } from "solid-js";
import { createComponent, render } from "solid-js/web";
import { MarkdownEditor, type EditorHandle, type EditorMode } from "../web/editor/markdowneditor";
import { splitNoteText } from "../web/model/envelope";
import { registerMarkdownDialect } from "../web/editor/dialect";
import { editorInteractionPlugins } from "../web/editor/interactions";
import { createDialectBuilder } from "../web/editor/testkit";
import { benchNote } from "./editor-notes";

export interface HostFigures {
  readonly bytes: number;
  /** Keystroke to the next paint (ms), in the editor and in a plain text area. */
  readonly typing: number[];
  readonly textareaTyping: number[];
  /** The same in the editor kit with the dialect alone, no host or controller, the whole note given at creation. */
  readonly kitTyping: number[];
  /** The same with the editor's own plugins (popups, task items, callouts, sessions, copy as Markdown). */
  readonly kitWithPluginsTyping: number[];
  /** The kit alone with the cursor feature's virtual cursor off (it lays the page out again on every update). */
  readonly kitWithoutVirtualCursorTyping: number[];
  /** flushValue right after a keystroke (ms). */
  readonly flush: number[];
  /** Each way, to the next paint (ms). */
  readonly toSource: number[];
  readonly toVisual: number[];
  /** Back to visual after one letter typed in source mode (ms). */
  readonly toVisualEdited: number[];
  /** Showing and removing a plain text area holding the note (ms). */
  readonly textareaShow: number[];
  readonly textareaHide: number[];
  /** Mounting the host on an empty note until it is ready (ms). */
  readonly bareMount: number[];
  /** Texts the shell received while switching without typing: must stay 0. */
  readonly writtenBySwitching: number;
  /** Of source → visual: the script's part and the layout's part (ms). */
  readonly toVisualSteps: Array<[number, number]>;
  /** Of visual → source: flushValue, the rest of the script, and the layout (ms). */
  readonly toSourceSteps: Array<[number, number, number]>;
  /** The visual editor scrolled from its top to where it was read, without switching (ms). */
  readonly scrollBack: number[];
  /** Visual → source until the source text holds the whole note and was painted (ms). */
  readonly sourceWhole: number[];
}

/**
 * Time spent inside the editor's state changes and view updates since the
 * last reset (ms): the prototype methods are wrapped once, so every editor
 * in this page (the host's included) counts.
 */
const inside = { apply: 0, view: 0 };
let wrapped = false;
function countEditorWork(): void {
  if (wrapped) return;
  wrapped = true;
  const apply = EditorState.prototype.applyTransaction;
  EditorState.prototype.applyTransaction = function (this: EditorState, ...args: Parameters<typeof apply>) {
    const start = performance.now();
    try {
      return apply.apply(this, args);
    } finally {
      inside.apply += performance.now() - start;
    }
  };
  const update = EditorView.prototype.updateState;
  EditorView.prototype.updateState = function (this: EditorView, ...args: Parameters<typeof update>) {
    const start = performance.now();
    try {
      return update.apply(this, args);
    } finally {
      inside.view += performance.now() - start;
    }
  };
}

/** Time per named piece of work while counting (ms, summed): listeners, observers, frames, plugin views and states. */
const work = new Map<string, number>();
const calls = new Map<string, number>();
let counting = false;
function timed<T>(name: string, run: () => T): T {
  if (!counting) return run();
  const start = performance.now();
  try {
    return run();
  } finally {
    work.set(name, (work.get(name) ?? 0) + performance.now() - start);
    calls.set(name, (calls.get(name) ?? 0) + 1);
  }
}
const label = (fn: unknown) => String(fn).replace(/\s+/g, " ").slice(0, 70);
let attributed = false;
/** Wraps listeners, observers, frames and timers made from now on, and every plugin's view and state, to time them by name. */
function attributeWork(): void {
  if (attributed) return;
  attributed = true;
  const add = EventTarget.prototype.addEventListener;
  const wrappedListeners = new WeakMap<object, EventListener>();
  EventTarget.prototype.addEventListener = function (this: EventTarget, type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) {
    if (typeof listener !== "function") return add.call(this, type, listener, options);
    let wrapper = wrappedListeners.get(listener);
    if (!wrapper) {
      const name = `listener ${type}: ${label(listener)}`;
      wrapper = function (this: unknown, event: Event) {
        return timed(name, () => listener.call(this, event));
      };
      wrappedListeners.set(listener, wrapper);
    }
    return add.call(this, type, wrapper, options);
  };
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.removeEventListener = function (this: EventTarget, type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions) {
    const wrapper = listener && typeof listener === "function" ? wrappedListeners.get(listener) : undefined;
    return remove.call(this, type, wrapper ?? listener, options);
  };
  const Observer = window.MutationObserver;
  window.MutationObserver = class extends Observer {
    constructor(callback: MutationCallback) {
      const name = `mutations: ${label(callback)}`;
      super((records, observer) => timed(name, () => callback(records, observer)));
    }
  };
  const frame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => {
    const name = `frame: ${label(callback)}`;
    return frame((time) => timed(name, () => callback(time)));
  };
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = ((callback: TimerHandler, delay?: number, ...rest: unknown[]) => {
    if (typeof callback !== "function") return timeout(callback, delay, ...rest);
    const name = `timer ${delay ?? 0}: ${label(callback)}`;
    return timeout(() => timed(name, () => (callback as (...a: unknown[]) => unknown)(...rest)), delay);
  }) as typeof window.setTimeout;
  const proto = EditorView.prototype as unknown as { updatePluginViews(this: EditorView, prev?: EditorState): void; pluginViews: Array<{ update?: (...a: unknown[]) => void; __timed?: boolean }>; directPlugins: readonly { spec: { view?: unknown } }[] };
  const updatePluginViews = proto.updatePluginViews;
  proto.updatePluginViews = function (this: EditorView, prev?: EditorState) {
    const self = this as unknown as typeof proto;
    const withViews = [...self.directPlugins, ...this.state.plugins].filter((plugin) => plugin.spec.view);
    self.pluginViews.forEach((pluginView, i) => {
      if (pluginView.__timed || !pluginView.update) return;
      pluginView.__timed = true;
      const update = pluginView.update.bind(pluginView);
      const name = `plugin view ${(withViews[i] as unknown as { key?: string })?.key ?? i}`;
      pluginView.update = (...a: unknown[]) => timed(name, () => update(...a));
    });
    return updatePluginViews.call(this, prev);
  };
  const seen = new WeakSet<object>();
  const applyTransaction = EditorState.prototype.applyTransaction;
  EditorState.prototype.applyTransaction = function (this: EditorState, tr) {
    for (const plugin of this.plugins) {
      const spec = plugin.spec as { state?: { apply: (...a: unknown[]) => unknown }; appendTransaction?: (...a: unknown[]) => unknown; filterTransaction?: (...a: unknown[]) => unknown };
      if (seen.has(spec)) continue;
      seen.add(spec);
      const key = (plugin as unknown as { key: string }).key;
      if (spec.state) {
        const apply = spec.state.apply;
        spec.state.apply = (...a: unknown[]) => timed(`plugin state ${key}`, () => apply(...a));
      }
      const props = plugin.props as { decorations?: (...a: unknown[]) => unknown };
      const decorations = props.decorations;
      if (decorations) props.decorations = function (this: unknown, ...a: unknown[]) {
        return timed(`plugin decorations ${key}`, () => decorations.apply(this, a));
      };
      for (const hook of ["appendTransaction", "filterTransaction"] as const) {
        const fn = spec[hook];
        if (fn) spec[hook] = (...a: unknown[]) => timed(`plugin ${hook} ${key}`, () => fn(...a));
      }
    }
    return applyTransaction.call(this, tr);
  };
}

/** Resolves just after the next frame has been painted. */
function nextPaint(): Promise<number> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    });
  });
}

const idle = () => new Promise((resolve) => setTimeout(resolve, 30));

function layer(): HTMLElement {
  const element = document.createElement("div");
  element.style.cssText = "position:fixed;inset:0;z-index:2147483647;overflow:auto;background:#fff;color:#000;padding:24px";
  document.body.append(element);
  return element;
}

interface MountedHost {
  handle: EditorHandle;
  setValue(text: string): void;
  setMode(mode: EditorMode): void;
  value(): string;
  changes: string[];
  element: HTMLElement;
  dispose(): void;
}

async function mountHost(text: string): Promise<MountedHost> {
  const element = layer();
  const [value, setValue] = createSignal(text);
  const [mode, setMode] = createSignal<EditorMode>("visual");
  const changes: string[] = [];
  let handle: EditorHandle | undefined;
  let resolveReady!: () => void;
  let rejectReady!: (error: Error) => void;
  const ready = new Promise<void>((resolve, reject) => {
    resolveReady = resolve;
    rejectReady = reject;
  });
  const dispose = render(
    () =>
      createComponent(MarkdownEditor, {
        get value() {
          return value();
        },
        get mode() {
          return mode();
        },
        spellcheck: false,
        onChange: (next: string) => {
          changes.push(next);
          setValue(next);
        },
        onHandle: (given: EditorHandle | undefined) => (handle = given),
        onReady: () => resolveReady(),
        onError: (error: Error) => rejectReady(error),
      }),
    element,
  );
  await ready;
  if (!handle) throw new Error("The host gave no handle.");
  return {
    handle,
    setValue,
    setMode,
    value,
    changes,
    element,
    dispose: () => {
      dispose();
      element.remove();
    },
  };
}

function surface(host: MountedHost): HTMLElement {
  const editable = host.element.querySelector<HTMLElement>(".tarnel-milkdown-root [contenteditable='true']");
  if (!editable) throw new Error("The visual editor has no editable surface.");
  return editable;
}

/** Puts the caret after `text` in the visual editor. */
function caretAfter(host: MountedHost, text: string): void {
  caretAfterIn(host.element, text);
}

function caretAfterIn(element: HTMLElement, text: string): void {
  const editable = element.querySelector<HTMLElement>("[contenteditable='true']");
  if (!editable) throw new Error("The visual editor has no editable surface.");
  const walker = document.createTreeWalker(editable, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const node = walker.currentNode as Text;
    const at = node.data.indexOf(text);
    if (at < 0) continue;
    editable.focus();
    const range = document.createRange();
    range.setStart(node, at + text.length);
    range.collapse(true);
    const selection = getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
    node.parentElement?.scrollIntoView({ block: "center" });
    return;
  }
  throw new Error(`"${text}" is not shown in the editor`);
}

/**
 * Of each keystroke (ms): the editor's state change, its view update, the
 * rest of the script (the input handling and listeners, up to the end of
 * the keystroke's microtasks), style and layout (forced right after), and
 * the rest until the frame was painted.
 */
export type KeystrokeSteps = [apply: number, view: number, script: number, layout: number, paint: number];

async function typeLetters(count: number, after?: () => void, steps?: KeystrokeSteps[]): Promise<number[]> {
  const times: number[] = [];
  const letters = "abcdefghijklmnopqrstuvwxyz";
  for (let k = 0; k < count; k++) {
    await nextPaint();
    inside.apply = 0;
    inside.view = 0;
    const start = performance.now();
    const painted = nextPaint();
    document.execCommand("insertText", false, letters[k % letters.length] ?? "a");
    after?.();
    if (steps) {
      await Promise.resolve();
      const scripted = performance.now();
      void document.body.offsetHeight;
      const laidOut = performance.now();
      const end = await painted;
      times.push(end - start);
      steps.push([inside.apply, inside.view, scripted - start - inside.apply - inside.view, laidOut - scripted, end - laidOut]);
    } else {
      times.push((await painted) - start);
    }
  }
  return times;
}

/** The kit as the host builds it, but with the cursor feature's virtual cursor off. */
function withoutVirtualCursor(root: HTMLElement, body: string): CrepeBuilder {
  const builder = createFeatureBuilder(root, body, { virtualCursor: false });
  registerMarkdownDialect(builder.editor);
  return builder;
}

/** Typing into the kit with the dialect, the whole note given at creation; with the editor's own plugins or not. */
async function typeIntoKit(note: string, keystrokes: number, withPlugins: boolean, virtualCursor = true): Promise<number[]> {
  const kitLayer = layer();
  const kit = virtualCursor ? createDialectBuilder(kitLayer, splitNoteText(note).body) : withoutVirtualCursor(kitLayer, splitNoteText(note).body);
  if (withPlugins) {
    kit.editor.use(
      editorInteractionPlugins({
        date: { root: kitLayer, mode: () => "plain", registerConversion: () => undefined },
        wikiLink: { root: kitLayer, noteIndex: () => [] },
        tag: { root: kitLayer, tagIndex: () => [] },
      }),
    );
  }
  await kit.create();
  caretAfterIn(kitLayer, "Paragraph 100b has nothing");
  const times = await typeLetters(keystrokes);
  await kit.destroy();
  kitLayer.remove();
  await idle();
  return times;
}

/** A plain editable element holding the note's lines as paragraphs, typed into in its middle. */
async function typeIntoEditable(note: string, keystrokes: number, steps: KeystrokeSteps[]): Promise<number[]> {
  const editableLayer = layer();
  const editable = document.createElement("div");
  editable.contentEditable = "true";
  for (const line of splitNoteText(note).body.split("\n")) {
    const paragraph = document.createElement("p");
    paragraph.textContent = line;
    editable.append(paragraph);
  }
  editableLayer.append(editable);
  caretAfterIn(editableLayer, "Paragraph 100b has nothing");
  const times = await typeLetters(keystrokes, undefined, steps);
  editableLayer.remove();
  await idle();
  return times;
}

export interface TypingProfile {
  readonly bytes: number;
  /** Keystroke to the next paint (ms) and its steps: the host with the note, the host with an empty note, a plain editable element with the note. */
  readonly host: number[];
  readonly hostSteps: KeystrokeSteps[];
  readonly empty: number[];
  readonly emptySteps: KeystrokeSteps[];
  readonly editable: number[];
  readonly editableSteps: KeystrokeSteps[];
  /** Of the host with the note: time per named piece of work, per keystroke (ms), largest first. */
  readonly work: Array<[string, number, number]>;
  /** With a style sheet tried (`__benchStyle`), keystrokes with and without it, by turns (ms). */
  readonly withStyle: number[];
  readonly withoutStyle: number[];
}

/** Typing only, each keystroke split into its steps, beside an empty note and a plain editable element. */
export async function profileTyping(size: number, keystrokes: number): Promise<TypingProfile> {
  const trial = (globalThis as { __benchStyle?: string }).__benchStyle;
  countEditorWork();
  attributeWork();
  const note = benchNote(size);
  const editableSteps: KeystrokeSteps[] = [];
  const editable = await typeIntoEditable(note, keystrokes, editableSteps);
  const empty = await mountHost("");
  surface(empty).focus();
  const emptySteps: KeystrokeSteps[] = [];
  const emptyTimes = await typeLetters(keystrokes, undefined, emptySteps);
  empty.dispose();
  await idle();
  const host = await mountHost(note);
  caretAfter(host, "Section 1");
  surface(host).dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
  caretAfter(host, "Paragraph 100b has nothing");
  await new Promise((resolve) => setTimeout(resolve, 500));
  const hostSteps: KeystrokeSteps[] = [];
  counting = true;
  const hostTimes = await typeLetters(keystrokes, undefined, hostSteps);
  counting = false;
  // The style sheet tried, on and off by turns of ten keystrokes in the same editor.
  const withStyle: number[] = [];
  const withoutStyle: number[] = [];
  if (trial) {
    const sheet = Object.assign(document.createElement("style"), { textContent: trial });
    // "drop-has": the page's rules with :has() taken out instead.
    const dropped: Array<{ sheet: CSSStyleSheet | CSSGroupingRule; index: number; text: string }> = [];
    const dropHas = () => {
      const visit = (list: CSSRuleList, owner: CSSStyleSheet | CSSGroupingRule) => {
        for (let index = list.length - 1; index >= 0; index--) {
          const rule = list[index]!;
          if (rule instanceof CSSGroupingRule) visit(rule.cssRules, rule);
          else if (rule.cssText.includes(":has(")) {
            dropped.push({ sheet: owner, index, text: rule.cssText });
            owner.deleteRule(index);
          }
        }
      };
      for (const each of document.styleSheets) visit(each.cssRules, each);
    };
    const restoreHas = () => {
      for (const rule of dropped.reverse()) rule.sheet.insertRule(rule.text, rule.index);
      dropped.length = 0;
    };
    for (let turn = 0; turn < keystrokes / 5; turn++) {
      if (trial === "drop-has") {
        if (turn % 2 === 0) dropHas();
        else restoreHas();
      } else if (turn % 2 === 0) document.head.append(sheet);
      else sheet.remove();
      await nextPaint();
      (turn % 2 === 0 ? withStyle : withoutStyle).push(...(await typeLetters(10)).slice(2));
    }
    sheet.remove();
    restoreHas();
  }
  host.dispose();
  const perKeystroke = [...work].map(([name, ms]): [string, number, number] => [name, ms / keystrokes, calls.get(name) ?? 0]).sort((a, b) => b[1] - a[1]).slice(0, 25);
  return { bytes: note.length, host: hostTimes, hostSteps, empty: emptyTimes, emptySteps, editable, editableSteps, work: perKeystroke, withStyle, withoutStyle };
}

export async function measureHost(size: number, keystrokes: number, switches: number): Promise<HostFigures> {
  const note = benchNote(size);

  // Baseline: a bare mount of the host, and a plain text area with the same note.
  const bareMount: number[] = [];
  for (let run = 0; run < 5; run++) {
    const start = performance.now();
    const bare = await mountHost("");
    bareMount.push((await nextPaint()) - start);
    bare.dispose();
    await idle();
  }
  const textareaShow: number[] = [];
  const textareaHide: number[] = [];
  const plainLayer = layer();
  for (let run = 0; run < switches; run++) {
    let start = performance.now();
    const area = document.createElement("textarea");
    area.value = note;
    area.style.cssText = "width:100%;height:90vh";
    plainLayer.append(area);
    textareaShow.push((await nextPaint()) - start);
    start = performance.now();
    area.remove();
    textareaHide.push((await nextPaint()) - start);
    await idle();
  }
  const area = document.createElement("textarea");
  area.value = note;
  area.style.cssText = "width:100%;height:90vh";
  plainLayer.append(area);
  area.focus();
  area.setSelectionRange(note.length >> 1, note.length >> 1);
  const textareaTyping = keystrokes > 0 ? await typeLetters(keystrokes) : [];
  plainLayer.remove();
  await idle();

  // The host and the kit take turns, so that neither gains from the other's place in a long, noisy run.
  const host = await mountHost(note);
  // The whole note in the editor, as once the reader has scrolled through it: the worst case for a keystroke.
  caretAfter(host, "Section 1");
  surface(host).dispatchEvent(new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }));
  const half = keystrokes >> 1;
  caretAfter(host, "Paragraph 100b has nothing");
  const typing = await typeLetters(half);
  // No keystrokes: only the switching is measured.
  const typingBaselines = keystrokes > 0;
  host.element.style.visibility = "hidden";
  const kitTyping = typingBaselines ? await typeIntoKit(note, keystrokes, false) : [];
  const kitWithPluginsTyping = typingBaselines ? await typeIntoKit(note, keystrokes, true) : [];
  const kitWithoutVirtualCursorTyping = typingBaselines ? await typeIntoKit(note, keystrokes, false, false) : [];
  host.element.style.visibility = "";
  caretAfter(host, "Paragraph 120b has nothing");
  typing.push(...(await typeLetters(keystrokes - half)));
  const flush = await typeLetters(Math.min(keystrokes, 50), () => host.handle.flushValue());
  await new Promise((resolve) => setTimeout(resolve, 300));

  // Baseline: the visual editor scrolled from its top back to where it was read, as the switch back does.
  const scrollBack: number[] = [];
  const readAt = host.element.scrollTop;
  for (let run = 0; run < Math.min(switches, 5); run++) {
    host.element.scrollTop = 0;
    await nextPaint();
    await idle();
    const start = performance.now();
    const painted = nextPaint();
    host.element.scrollTop = readAt;
    scrollBack.push((await painted) - start);
    await idle();
  }
  const toSource: number[] = [];
  const toVisual: number[] = [];
  const toVisualSteps: Array<[number, number]> = [];
  const toSourceSteps: Array<[number, number, number]> = [];
  const sourceWhole: number[] = [];
  const before = host.changes.length;
  for (let run = 0; run < switches; run++) {
    let start = performance.now();
    // Asked for before the switch, so that it is answered before anything the switch leaves for after its first paint.
    let painted = nextPaint();
    host.handle.flushValue();
    const flushed = performance.now();
    host.setMode("source");
    const switched = performance.now();
    const source = host.element.querySelector<HTMLTextAreaElement>(".tarnel-source-editor");
    void source?.offsetHeight;
    const sourceLaidOut = performance.now();
    toSource.push((await painted) - start);
    toSourceSteps.push([flushed - start, switched - flushed, sourceLaidOut - switched]);
    while (source?.getAttribute("aria-busy") === "true") await nextPaint();
    sourceWhole.push((await nextPaint()) - start);
    const shownRoot = host.element.querySelector(".tarnel-milkdown-root");
    if (shownRoot && shownRoot.getBoundingClientRect().height > 0) throw new Error("The visual editor still shows in source mode.");
    await idle();
    start = performance.now();
    painted = nextPaint();
    host.handle.flushValue();
    host.setMode("visual");
    const scripted = performance.now();
    void host.element.querySelector(".tarnel-milkdown-root")?.getBoundingClientRect();
    const laidOut = performance.now();
    toVisual.push((await painted) - start);
    toVisualSteps.push([scripted - start, laidOut - scripted]);
    await idle();
  }
  // The editor's own change report comes 200 ms after a change; nothing may arrive then either.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const writtenBySwitching = host.changes.length - before;

  const toVisualEdited: number[] = [];
  for (let run = 0; run < Math.min(switches, 5); run++) {
    host.handle.flushValue();
    host.setMode("source");
    await nextPaint();
    const source = host.element.querySelector<HTMLTextAreaElement>(".tarnel-source-editor");
    if (!source) throw new Error("The source surface is not shown.");
    source.focus();
    source.setSelectionRange(source.value.length >> 1, source.value.length >> 1);
    document.execCommand("insertText", false, "z");
    await idle();
    const start = performance.now();
    const painted = nextPaint();
    host.handle.flushValue();
    host.setMode("visual");
    toVisualEdited.push((await painted) - start);
    await idle();
  }
  host.dispose();

  return {
    bytes: note.length,
    typing,
    textareaTyping,
    kitTyping,
    kitWithPluginsTyping,
    kitWithoutVirtualCursorTyping,
    flush,
    toSource,
    toVisual,
    toVisualEdited,
    textareaShow,
    textareaHide,
    bareMount,
    writtenBySwitching,
    toVisualSteps,
    toSourceSteps,
    sourceWhole,
    scrollBack,
  };
}
