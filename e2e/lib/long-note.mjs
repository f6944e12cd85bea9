// Long notes, keys pressed in the real app, and a watch in the page that
// times a key until what it should bring is on screen: shared by the jump
// tests (e2e/app/editor-jumps.test.mjs) and their bench
// (bench/app-note-jumps.mjs), and by the first edit's (e2e/app/first-edit.test.mjs,
// bench/app-first-edit.mjs).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

export const LONG_NOTE_TITLE = "Long note";
export const LAST_WORDS = "The last words of the long note, after everything else.";

/** A note of about `size` characters: a title, then sections of prose, lists, quotes, code and tables, then `LAST_WORDS`. */
export function longNote(size) {
  const prose =
    "The meeting went through the plan step by step, and everyone agreed that the next version " +
    "should keep the simple layout while the numbers are checked once more by the team.";
  const parts = [`# ${LONG_NOTE_TITLE}`, ""];
  let length = 0;
  for (let n = 1; length < size; n++) {
    const section = [
      `## Section ${n}`,
      "",
      `${prose} Follow-up ${n} is due with [[Project ${n % 50}|the project]] #team/core and **bold** words.`,
      "",
      `Paragraph ${n}b has nothing special in it at all, only plain words until the end of section ${n}.`,
      "",
      `- [ ] open task ${n}`,
      `- [x] done task ${n}`,
      "",
      ...(n % 3 === 0 ? [`> A quoted remark ${n} that runs over a line or so, with *emphasis* in it.`, ""] : []),
      ...(n % 4 === 0 ? ["```js", `const value${n} = ${n};`, "```", ""] : []),
      ...(n % 6 === 0 ? ["| Item | Owner |", "| --- | --- |", `| Part ${n} | Sam |`, ""] : []),
    ].join("\n");
    parts.push(section);
    length += section.length + 1;
  }
  parts.push(LAST_WORDS, "");
  return parts.join("\n");
}

export const JOINED_FIRST_WORDS = "First words.";
export const JOINED_LAST_WORDS = "The last line of the joined notes.";

/**
 * A note of about `size` characters of the READMEs and change logs under
 * `nodeModules`, in path order (again from the first, under a heading, where
 * they run out), after "# Joined" and `JOINED_FIRST_WORDS`, and ending with
 * `JOINED_LAST_WORDS`. Texts with an odd number of fence lines are left out:
 * the rest of the note would be code.
 */
export function joinedNotes(nodeModules, size) {
  const texts = [];
  const walk = (dir, depth) => {
    let entries;
    try {
      entries = readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    } catch {
      return;
    }
    for (const entry of entries) {
      const path = join(dir, entry.name);
      if (entry.isDirectory() && depth < 4) walk(path, depth + 1);
      else if (entry.isFile() && /^(README|CHANGELOG)\.md$/.test(entry.name) && statSync(path).size < 512 * 1024) {
        const text = readFileSync(path, "utf8").replace(/\r\n?/g, "\n").trimEnd();
        if ((text.match(/^ {0,3}(?:```|~~~)/gm)?.length ?? 0) % 2 === 0) texts.push(text);
      }
    }
  };
  walk(nodeModules, 0);
  const parts = [`# Joined\n\n${JOINED_FIRST_WORDS}\n`];
  let length = parts[0].length;
  for (let round = 1; texts.length > 0 && length < size; round++) {
    if (round > 1) parts.push(`# Round ${round} of the joined notes\n`);
    for (const text of texts) {
      if (length >= size) break;
      parts.push(`${text}\n`);
      length += text.length + 2;
    }
  }
  parts.push(`${JOINED_LAST_WORDS}\n`);
  return parts.join("\n");
}

/** WebDriver's codes of the keys the jumps use. */
export const KEYS = { Control: "\uE009", Shift: "\uE008", End: "\uE010", Home: "\uE011", PageDown: "\uE00F", PageUp: "\uE00E" };

/** Presses `key` (a name of `KEYS`) with the modifiers named, through the real keyboard path of the app. */
export function pressKey(app, key, modifiers = []) {
  const down = [...modifiers, key].map((name) => ({ type: "keyDown", value: KEYS[name] ?? name }));
  const up = [...modifiers, key].reverse().map((name) => ({ type: "keyUp", value: KEYS[name] ?? name }));
  return app.webdriver("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
}

/**
 * Page script: times what `arguments[0]` does until a frame shows its
 * target on screen: a key ({ key }: from its next keydown), the scroll bar
 * dragged ({ scroll: fraction of the way down }) or the engine's find
 * ({ find: text }), done by the script itself. The target (`arguments[1]`):
 * "end" (the note's last words and the caret), "start" (its title and the
 * caret), "page" (a page on with the caret, drawn text across the middle),
 * "middle" (drawn text across the middle) or "found" (the text found, drawn).
 * Keeps in `window.__tarnelJump` the time to the frame that first showed
 * the target, and the longest gap between frames in the `arguments[2]` ms
 * after (the page busy).
 */
export const WATCH_JUMP = `
  const [action, target, watchMs, lastWords, title] = arguments;
  // The visual editor stays in the page, hidden, while the source is shown.
  const surface = document.querySelector("textarea.tarnel-source-editor")
    ?? document.querySelector(".tarnel-milkdown-root [contenteditable='true']");
  const onScreen = (rect) => rect && rect.bottom > 0 && rect.top < innerHeight && rect.height > 0;
  const caretRect = () => {
    if (surface instanceof HTMLTextAreaElement) return surface.getBoundingClientRect();
    const selection = getSelection();
    if (!selection || selection.rangeCount === 0 || !surface.contains(selection.focusNode)) return undefined;
    const range = selection.getRangeAt(0).cloneRange();
    range.collapse(false);
    const rects = range.getClientRects();
    if (rects.length > 0) return rects[rects.length - 1];
    const element = range.startContainer.nodeType === 1 ? range.startContainer : range.startContainer.parentElement;
    return element?.getBoundingClientRect();
  };
  const textRect = (text, whole = true) => {
    if (surface instanceof HTMLTextAreaElement) return undefined;
    for (const element of surface.querySelectorAll("p, h1")) {
      const matches = whole ? element.textContent === text : element.textContent.includes(text);
      if (matches && !element.closest(".tarnel-undrawn")) return element.getBoundingClientRect();
    }
    return undefined;
  };
  const textarea = surface instanceof HTMLTextAreaElement;
  // A long note's source view is a window of its text in a scroller of its own; otherwise the
  // text area scrolls itself, or grows and the page scrolls.
  const windowed = textarea ? surface.closest(".tarnel-source-scroller") : null;
  const scroller = windowed ?? (textarea && surface.scrollHeight > surface.clientHeight + 2 ? surface : document.scrollingElement);
  const scrolledFrom = scroller.scrollTop;
  const drawnInMiddle = () => {
    const middle = document.elementFromPoint(surface.getBoundingClientRect().left + 40, innerHeight / 2);
    return !!middle && surface.contains(middle) && !middle.closest(".tarnel-undrawn");
  };
  const shown = () => {
    if (textarea) {
      const rect = surface.getBoundingClientRect();
      // Its last and first lines in view: the area's padding may stay out of it.
      const bottomShown = scroller !== document.scrollingElement
        ? scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 150
        : rect.bottom <= innerHeight + 150;
      const topShown = scroller !== document.scrollingElement ? scroller.scrollTop <= 150 : rect.top >= -150;
      if (target === "end") return surface.selectionStart === surface.value.length && bottomShown;
      if (target === "start") return surface.selectionStart === 0 && topShown;
      if (target === "found") return true;
      // The text area's lines, not the blank it is windowed in, across the middle of the view.
      const view = scroller.getBoundingClientRect();
      const middle = document.elementFromPoint(rect.left + 40, (Math.max(view.top, 0) + Math.min(view.bottom, innerHeight)) / 2);
      return Math.abs(scroller.scrollTop - scrolledFrom) > innerHeight / 3 && middle === surface;
    }
    if (target === "middle") return drawnInMiddle();
    if (target === "found") return onScreen(textRect(action.find, false));
    if (!onScreen(caretRect())) return false;
    if (target === "end") return onScreen(textRect(lastWords));
    if (target === "start") return onScreen(textRect(title));
    return Math.abs(scroller.scrollTop - scrolledFrom) > innerHeight / 3 && drawnInMiddle();
  };
  const result = { shownMs: undefined, longestFrameGapMs: 0, done: false };
  window.__tarnelJump = result;
  let startedAt;
  let last;
  const frame = (now) => {
    if (last !== undefined) result.longestFrameGapMs = Math.max(result.longestFrameGapMs, now - last);
    last = now;
    if (result.shownMs === undefined && shown()) result.shownMs = performance.now() - startedAt;
    if (performance.now() - startedAt < watchMs) requestAnimationFrame(frame);
    else result.done = true;
  };
  if (action.key) {
    const onKey = (event) => {
      if (event.key !== action.key) return;
      removeEventListener("keydown", onKey, { capture: true });
      startedAt = performance.now();
      requestAnimationFrame(frame);
    };
    addEventListener("keydown", onKey, { capture: true });
  } else {
    startedAt = performance.now();
    if (action.scroll !== undefined) scroller.scrollTop = action.scroll * (scroller.scrollHeight - scroller.clientHeight);
    else if (textarea) {
      const at = surface.value.indexOf(action.find);
      surface.setSelectionRange(at, at + action.find.length);
      result.found = at >= 0;
    } else result.found = window.find(action.find);
    result.actionMs = performance.now() - startedAt;
    requestAnimationFrame(frame);
  }
`;
