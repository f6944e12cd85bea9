/**
 * A source's notes as a folder tree: a row per folder and per note,
 * indented by level, folders opened and closed by their rows. The rows are
 * rendered as one flat list, a step at a time: a library of thousands of
 * notes would otherwise put a row for each into the document at start-up,
 * which costs seconds before the note is editable and tens of megabytes
 * while idle. The open note's row is always there: past the rows listed so
 * far, it follows them on its own until the list grows up to it.
 */
import { createMemo, createSignal, For, on, onCleanup, Show, createEffect } from "solid-js";
import type { LibraryNote } from "../../library";
import { isDirectoryNode, type NoteTreeNode } from "./tree";
import { shownName } from "../../ui/shownnames";
import { moveRovingFocus } from "../../ui/roving";

/**
 * Rows a source lists at first: a tall window's sidebar and the margin below
 * it. Each row held costs the page some kilobytes while idle, so the rest
 * wait until the list is scrolled near its end.
 */
export const NOTE_LIST_FIRST = 60;

/** How many more rows a source lists each time its list is scrolled near its end. */
export const NOTE_LIST_STEP = 200;

/** Where a secondary click happened, for a menu opened there. */
export interface MenuAnchor {
  trigger: HTMLElement;
  point: { x: number; y: number };
}

type TreeRow =
  | { kind: "directory"; level: number; name: string; path: string }
  | { kind: "note"; level: number; note: LibraryNote; name: string };

/** What a row is kept by: its folder's or note's path. Made only for the rows listed. */
function rowKey(row: TreeRow): string {
  return row.kind === "directory" ? `d:${row.path}` : `n:${row.note.relativePath}`;
}

/** The rows of a tree that are listed, how many it shows in all, and the open note's row past the listed ones. */
export interface ListedRows {
  rows: TreeRow[];
  total: number;
  beyond?: TreeRow;
}

/**
 * The first `limit` rows a tree shows, depth first, leaving out what is
 * inside a closed folder. Rows are made only for those and for the open
 * note's row past them: a large library's every note is counted, not held
 * as a row.
 */
export function listRows(
  nodes: readonly NoteTreeNode[],
  level: number,
  closed: ReadonlySet<string>,
  limit: number,
  activePath?: string,
): ListedRows {
  const listed: ListedRows = { rows: [], total: 0 };
  const walk = (list: readonly NoteTreeNode[], depth: number) => {
    for (const node of list) {
      const listing = listed.total < limit;
      listed.total += 1;
      if (isDirectoryNode(node)) {
        if (listing) listed.rows.push({ kind: "directory", level: depth, name: node.name, path: node.path });
        if (!closed.has(node.path)) walk(node.children, depth + 1);
      } else if (listing) {
        listed.rows.push({ kind: "note", level: depth, note: node, name: node.name });
      } else if (listed.beyond === undefined && activePath !== undefined && node.relativePath === activePath) {
        listed.beyond = { kind: "note", level: depth, note: node, name: node.name };
      }
    }
  };
  walk(nodes, level);
  return listed;
}

/**
 * A number for the tree's folders and notes, every folder open: it changes
 * when the listing gains or loses a note, not when a note's record is made
 * anew. Counted over the paths rather than joined from them, so no string
 * of every path is made.
 */
function treeShape(nodes: readonly NoteTreeNode[]): number {
  let hash = 0x811c9dc5;
  const mix = (kind: number, text: string) => {
    hash = Math.imul(hash ^ kind, 0x01000193);
    for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  };
  const walk = (list: readonly NoteTreeNode[]) => {
    for (const node of list) {
      if (isDirectoryNode(node)) {
        mix(1, node.path);
        walk(node.children);
        mix(2, "");
      } else {
        mix(3, node.relativePath);
      }
    }
  };
  walk(nodes);
  return hash >>> 0;
}

/**
 * A row's left padding, 14px a level; past half the row's width every
 * deeper level shares one indent, so a name deep in a folder stays in view
 * and the open rows above still tell the nesting. Set as the padding itself,
 * not as a custom property the style sheet reads: an element given a custom
 * property of its own holds its own copy of every custom property it
 * inherits (the design tokens, several hundred), some tens of kilobytes a row.
 */
export function treeIndent(level: number): string {
  return `calc(8px + min(${level * 14}px, 50%))`;
}

const anchorOf = (event: MouseEvent): MenuAnchor => ({
  trigger: event.currentTarget as HTMLElement,
  point: { x: event.clientX, y: event.clientY },
});

/**
 * The menu key or Shift+F10 pressed on a row: its menu, under the row. The
 * web view sends the context-menu event of these keys to the element under
 * a point of its own choosing, not to the focused row, so the row answers
 * the key itself and keeps the web view from sending that event.
 */
export function openMenuFromKey(event: KeyboardEvent, open: (anchor: MenuAnchor) => void): void {
  const menuKey = event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey);
  if (!menuKey) return;
  event.preventDefault();
  const trigger = event.currentTarget as HTMLElement;
  const box = trigger.getBoundingClientRect();
  open({ trigger, point: { x: box.left, y: box.bottom } });
}

/** The rows of the tree the row stands in, in order: the section's own, not its title or another source's. */
function rowsBeside(row: HTMLElement): HTMLElement[] {
  return [...(row.parentElement?.querySelectorAll<HTMLElement>(":scope > .tree-row") ?? [])];
}

const levelOf = (row: HTMLElement) => Number(row.dataset.level ?? 0);

/**
 * The arrows, Home and End on a row: up and down the rows; on a folder,
 * Right opens it (or goes into it when open) and Left closes it; Left on a
 * note or a closed folder goes to the folder it is in.
 */
function treeRowKeys(event: KeyboardEvent, folder?: { open: boolean; toggle: () => void }): void {
  const row = event.currentTarget as HTMLElement;
  const rows = rowsBeside(row);
  if (moveRovingFocus(event, rows, "vertical")) return;
  const plain = !(event.altKey || event.ctrlKey || event.metaKey || event.shiftKey);
  if (!plain || (event.key !== "ArrowRight" && event.key !== "ArrowLeft")) return;
  event.preventDefault();
  const at = rows.indexOf(row);
  if (event.key === "ArrowRight") {
    if (!folder) return;
    if (!folder.open) folder.toggle();
    else if (rows[at + 1] && levelOf(rows[at + 1]!) > levelOf(row)) rows[at + 1]!.focus();
    return;
  }
  if (folder?.open) {
    folder.toggle();
    return;
  }
  const parent = rows.slice(0, at).findLast((above) => levelOf(above) < levelOf(row));
  parent?.focus();
}

export function DirectoryRow(props: {
  name: string;
  level: number;
  open: boolean;
  /** Whether the row holds its tree's one Tab stop. */
  tabStop?: boolean;
  onToggle: () => void;
  onMenu: (anchor: MenuAnchor) => void;
  onFocus?: () => void;
}) {
  return (
    <button
      type="button"
      class="tree-row tree-directory"
      style={{ "padding-left": treeIndent(props.level) }}
      data-level={props.level}
      aria-expanded={props.open}
      tabIndex={props.tabStop === false ? -1 : 0}
      onClick={() => props.onToggle()}
      onFocus={() => props.onFocus?.()}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(anchorOf(event));
      }}
      onKeyDown={(event) => {
        openMenuFromKey(event, props.onMenu);
        if (!event.defaultPrevented) treeRowKeys(event, { open: props.open, toggle: props.onToggle });
      }}
    >
      <span class="tree-chevron" classList={{ collapsed: !props.open }} aria-hidden="true" />
      <span class="tree-name"><bdi>{shownName(props.name)}</bdi></span>
    </button>
  );
}

export interface NoteTreeProps {
  nodes: NoteTreeNode[];
  level: number;
  /** The relative path of the open note when it belongs to this source. */
  activePath: string | undefined;
  onSelect: (note: LibraryNote) => void;
  onNoteMenu: (note: LibraryNote, anchor: MenuAnchor) => void;
  onDirectoryMenu: (path: string, name: string, anchor: MenuAnchor) => void;
}

export function NoteTree(props: NoteTreeProps) {
  const growable = typeof IntersectionObserver === "function";
  const [shown, setShown] = createSignal(NOTE_LIST_FIRST);
  const [closed, setClosed] = createSignal<ReadonlySet<string>>(new Set());
  // Folder rows start open and are open again whenever the listing gains or
  // loses a note; a note saved again (a new record of the same path) keeps them.
  const shape = createMemo(() => treeShape(props.nodes));
  createEffect(on(shape, () => setClosed(new Set<string>()), { defer: true }));

  const walked = createMemo(() =>
    listRows(props.nodes, props.level, closed(), growable ? shown() : Number.POSITIVE_INFINITY, props.activePath),
  );
  const listed = () => walked().rows;
  // The open note's row when it is past the rows listed so far.
  const beyond = () => walked().beyond;
  const records = createMemo(() => {
    const shownRows = new Map(listed().map((row) => [rowKey(row), row]));
    const open = beyond();
    if (open) shownRows.set(rowKey(open), open);
    return shownRows;
  });
  const listedKeys = createMemo(() => listed().map(rowKey));
  const openBeyond = createMemo(() => {
    const open = beyond();
    return open ? rowKey(open) : undefined;
  });

  // The tree is one Tab stop: the row last focused while it is listed, else the open note's, else the first.
  const [focusedKey, setFocusedKey] = createSignal<string>();
  const stopKey = createMemo(() => {
    const focused = focusedKey();
    if (focused !== undefined && records().has(focused)) return focused;
    const active = props.activePath;
    if (active !== undefined && records().has(`n:${active}`)) return `n:${active}`;
    return listedKeys()[0];
  });

  const toggle = (path: string) =>
    setClosed((current) => {
      const next = new Set(current);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  const watchEnd = (marker: HTMLElement) => {
    let observer: IntersectionObserver | undefined;
    let ended = false;
    // Once the marker is in the document, so its scrolling list is the root the margin applies to.
    queueMicrotask(() => {
      if (ended) return;
      observer = new IntersectionObserver(
        (entries, watching) => {
          if (!entries.some((entry) => entry.isIntersecting)) return;
          setShown((count) => count + NOTE_LIST_STEP);
          // The rows go in above the marker. Where the open note's row below
          // it holds the scroll position, the marker stays in view and would
          // not be reported again: look at it afresh.
          watching.unobserve(marker);
          watching.observe(marker);
        },
        { root: marker.closest(".note-list"), rootMargin: "400px 0px" },
      );
      observer.observe(marker);
    });
    onCleanup(() => {
      ended = true;
      observer?.disconnect();
    });
  };

  const row = (key: string) => {
    const record = () => records().get(key);
    return (
      <Show when={record()}>
        {(current) => {
          const value = current();
          if (value.kind === "directory") {
            return (
              <DirectoryRow
                name={value.name}
                level={value.level}
                open={!closed().has(value.path)}
                tabStop={stopKey() === key}
                onFocus={() => setFocusedKey(key)}
                onToggle={() => toggle(value.path)}
                onMenu={(anchor) => props.onDirectoryMenu(value.path, value.name, anchor)}
              />
            );
          }
          const note = () => {
            const latest = record();
            return latest?.kind === "note" ? latest.note : value.note;
          };
          const selected = () => props.activePath === note().relativePath;
          return (
            <button
              type="button"
              class="tree-row"
              classList={{ selected: selected() }}
              style={{ "padding-left": treeIndent(current().level) }}
              data-level={current().level}
              aria-current={selected() ? "page" : undefined}
              title={shownName(note().relativePath)}
              tabIndex={stopKey() === key ? 0 : -1}
              onFocus={() => setFocusedKey(key)}
              onClick={() => props.onSelect(note())}
              onContextMenu={(event) => {
                event.preventDefault();
                props.onNoteMenu(note(), anchorOf(event));
              }}
              onKeyDown={(event) => {
                openMenuFromKey(event, (anchor) => props.onNoteMenu(note(), anchor));
                if (!event.defaultPrevented) treeRowKeys(event);
              }}
            >
              <Show when={note().icon}>
                <span class="tree-icon" aria-hidden="true">
                  {note().icon}
                </span>
              </Show>
              <span class="tree-name"><bdi>{shownName(note().name)}</bdi></span>
            </button>
          );
        }}
      </Show>
    );
  };

  return (
    <>
      <For each={listedKeys()}>{row}</For>
      <Show when={listed().length < walked().total}>
        <div class="note-list-end" aria-hidden="true" ref={watchEnd} />
      </Show>
      <Show when={openBeyond()} keyed>
        {row}
      </Show>
    </>
  );
}
