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
import type { NoteTreeNode } from "./tree";
import { shownName } from "../../ui/shownnames";

/** Rows a source lists at first, and how many more each time its list is scrolled near its end. */
export const NOTE_LIST_STEP = 200;

/** Where a secondary click happened, for a menu opened there. */
export interface MenuAnchor {
  trigger: HTMLElement;
  point: { x: number; y: number };
}

type TreeRow =
  | { kind: "directory"; level: number; name: string; path: string }
  | { kind: "note"; level: number; note: LibraryNote; name: string };

/**
 * What a row is kept by: its folder's or note's path. Made only for the rows
 * listed, not held for every row: a string per note of a large library.
 */
function rowKey(row: TreeRow): string {
  return row.kind === "directory" ? `d:${row.path}` : `n:${row.note.relativePath}`;
}

/** The rows a tree shows, depth first, leaving out what is inside a closed folder. */
export function visibleRows(nodes: readonly NoteTreeNode[], level: number, closed: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (list: readonly NoteTreeNode[], depth: number) => {
    for (const node of list) {
      if (node.kind === "directory") {
        rows.push({ kind: "directory", level: depth, name: node.name, path: node.path });
        if (!closed.has(node.path)) walk(node.children, depth + 1);
      } else {
        rows.push({ kind: "note", level: depth, note: node.note, name: node.name });
      }
    }
  };
  walk(nodes, level);
  return rows;
}

const anchorOf = (event: MouseEvent): MenuAnchor => ({
  trigger: event.currentTarget as HTMLElement,
  point: { x: event.clientX, y: event.clientY },
});

export function DirectoryRow(props: {
  name: string;
  level: number;
  open: boolean;
  onToggle: () => void;
  onMenu: (anchor: MenuAnchor) => void;
}) {
  return (
    <button
      type="button"
      class="tree-row tree-directory"
      style={{ "--tree-level": String(props.level) }}
      aria-expanded={props.open}
      onClick={() => props.onToggle()}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(anchorOf(event));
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
  const [shown, setShown] = createSignal(NOTE_LIST_STEP);
  const [closed, setClosed] = createSignal<ReadonlySet<string>>(new Set());
  // Folder rows start open and are open again whenever the listing gains or
  // loses a note; a note saved again (a new record of the same path) keeps them.
  const shape = createMemo(() => visibleRows(props.nodes, 0, new Set()).map(rowKey).join("\n"));
  createEffect(on(shape, () => setClosed(new Set<string>()), { defer: true }));

  const rows = createMemo(() => visibleRows(props.nodes, props.level, closed()));
  const listed = createMemo(() => {
    const all = rows();
    return growable && all.length > shown() ? all.slice(0, shown()) : all;
  });
  // The open note's row when it is past the rows listed so far.
  const beyond = createMemo(() => {
    const path = props.activePath;
    const all = rows();
    if (path === undefined || listed().length === all.length) return undefined;
    for (let i = listed().length; i < all.length; i++) {
      const row = all[i] as TreeRow;
      if (row.kind === "note" && row.note.relativePath === path) return row;
    }
    return undefined;
  });
  // Rows are kept by path, not by record: a save reads the note's metadata again and gives it a
  // new record, and a row made anew then would lose the focus on it, or a click pressed on it.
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
              style={{ "--tree-level": String(current().level) }}
              aria-current={selected() ? "page" : undefined}
              title={shownName(note().relativePath)}
              onClick={() => props.onSelect(note())}
              onContextMenu={(event) => {
                event.preventDefault();
                props.onNoteMenu(note(), anchorOf(event));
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
      <Show when={listed().length < rows().length}>
        <div class="note-list-end" aria-hidden="true" ref={watchEnd} />
      </Show>
      <Show when={openBeyond()} keyed>
        {row}
      </Show>
    </>
  );
}
