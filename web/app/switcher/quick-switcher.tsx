/**
 * `QuickSwitcher`: the "Find note" dialog. One search field over every note
 * of the library, the best matches below it, and a polite status line with
 * their number. It exists only while open; each opening starts from its
 * initial query with the first result active.
 */
import { batch, createEffect, createMemo, createSignal, For, on, Show } from "solid-js";
import type { LibraryNote, LibrarySource } from "../../library";
import { DialogBackdrop, DialogContent, DialogPositioner, DialogRoot, useI18n } from "../../ui";
import { createSwitcherRanker, prepareSwitcherItems, resultCountText } from "./ranking";
import { shownName } from "../../ui/shownnames";

export const SWITCHER_RESULTS_ID = "tarnel-quick-switcher-results";
export const switcherOptionId = (index: number) => `tarnel-quick-switcher-option-${index}`;

// Only the rows in view, a few beyond them and the active one are in the document: a keystroke
// then redraws a dozen rows, not fifty. Every row takes the height of the tallest row laid out so
// far (an icon can make its line taller); until the first is laid out, these stand in for it and
// for the list's height.
const ESTIMATED_ROW_HEIGHT = 58;
const ESTIMATED_LIST_HEIGHT = 440;
const OVERSCAN_ROWS = 3;

/** The indices of the rows to render: those from `top` down `height` pixels, a few more each side, and `active`. */
function renderedRows(count: number, top: number, height: number, rowHeight: number, active: number): number[] {
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN_ROWS);
  const end = Math.min(count, Math.ceil((top + height) / rowHeight) + OVERSCAN_ROWS);
  const rows: number[] = [];
  for (let index = first; index < end; index++) rows.push(index);
  // The active result stays in the document wherever the list is scrolled: the field names it.
  if (active < count && (active < first || active >= end)) rows.push(active);
  return rows;
}

export interface QuickSwitcherProps {
  library: {
    sources: () => readonly LibrarySource[];
    notesFor: (sourceId: string) => readonly LibraryNote[];
  };
  initialQuery?: string;
  onClose: () => void;
  finalFocusEl?: () => HTMLElement | undefined;
  onSelect: (source: LibrarySource, note: LibraryNote) => void;
}

export function QuickSwitcher(props: QuickSwitcherProps) {
  const { t } = useI18n();
  const [query, setQuery] = createSignal(props.initialQuery ?? "");
  const [active, setActive] = createSignal(0);
  // Folded per listing: a keystroke ranks, it does not fold the library again.
  const items = createMemo(() => prepareSwitcherItems(props.library.sources(), props.library.notesFor));
  // A keystroke that extends the query scores only what the last one kept; erasing reuses earlier results.
  const ranker = createMemo(() => createSwitcherRanker(items()));
  const results = createMemo(() => ranker()(query()));
  const activeExists = () => active() < results().length;
  const [scrollTop, setScrollTop] = createSignal(0);
  const [listHeight, setListHeight] = createSignal(ESTIMATED_LIST_HEIGHT);
  // The rows' height once one has been laid out; until then each row takes its own.
  const [measuredRowHeight, setMeasuredRowHeight] = createSignal<number>();
  const rowHeight = () => measuredRowHeight() ?? ESTIMATED_ROW_HEIGHT;
  const rows = createMemo(() => renderedRows(results().length, scrollTop(), listHeight(), rowHeight(), active()));
  let input: HTMLInputElement | undefined;
  let list: HTMLDivElement | undefined;
  let movedByKey = false;
  // Where the pointer was last seen. The list changes and scrolls under a pointer at rest (the
  // dialog opening over it, typing, the keys scrolling): the browser then reports it entering
  // another result, which must not take the active result from the keys.
  let pointerAt: string | undefined;

  function pointerMoved(event: PointerEvent): void {
    const at = `${event.screenX},${event.screenY}`;
    const moved = pointerAt !== undefined && pointerAt !== at;
    pointerAt = at;
    const option = event.target instanceof Element ? event.target.closest<HTMLElement>("[role='option']") : null;
    if (moved && option?.dataset.index !== undefined) setActive(Number(option.dataset.index));
  }

  /** Takes the list's height and scroll position, and the row height, from the laid-out list. */
  function measure(): void {
    if (!list) return;
    let tallest = 0;
    for (const row of list.querySelectorAll<HTMLElement>("[role='option']")) tallest = Math.max(tallest, row.offsetHeight);
    if (tallest > (measuredRowHeight() ?? 0)) setMeasuredRowHeight(tallest);
    if (list.clientHeight > 0) setListHeight(list.clientHeight);
    setScrollTop(list.scrollTop);
  }
  // Once the first rows are laid out (at opening, or at the first results), they give the row height.
  createEffect(() => {
    if (measuredRowHeight() === undefined && results().length > 0) requestAnimationFrame(measure);
  });

  // The option the keys made active stays in view of the scrolling list.
  createEffect(
    on(active, (index) => {
      if (!movedByKey) return;
      movedByKey = false;
      list?.querySelector(`#${switcherOptionId(index)}`)?.scrollIntoView({ block: "nearest" });
    }),
  );

  function select(index: number): void {
    const chosen = results()[index];
    if (chosen) props.onSelect(chosen.source, chosen.note);
  }

  function onKeyDown(event: KeyboardEvent): void {
    if (event.isComposing) return;
    if (event.key === "ArrowDown") {
      event.preventDefault();
      movedByKey = true;
      setActive((index) => Math.max(0, Math.min(index + 1, results().length - 1)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      movedByKey = true;
      setActive((index) => Math.max(0, index - 1));
    } else if (event.key === "Enter") {
      event.preventDefault();
      select(active());
    }
  }

  return (
    <DialogRoot
      open
      onOpenChange={(details) => !details.open && props.onClose()}
      // Escape, a click outside and the shortcut close it; the focus leaving it does not: the
      // editor given the focus back when it last closed can take it again just after it reopens.
      onFocusOutside={(event) => event.preventDefault()}
      initialFocusEl={() => input ?? null}
      finalFocusEl={() => props.finalFocusEl?.() ?? null}
    >
      <DialogBackdrop class="switcher-backdrop" onPointerMove={pointerMoved} />
      <DialogPositioner class="switcher-positioner">
        <DialogContent class="switcher-dialog" aria-label={t("switcher.label")} onPointerMove={pointerMoved}>
          <input
            ref={input}
            class="switcher-input"
            type="text"
            role="combobox"
            aria-autocomplete="list"
            aria-controls={SWITCHER_RESULTS_ID}
            aria-expanded={results().length > 0}
            aria-activedescendant={activeExists() ? switcherOptionId(active()) : undefined}
            autocomplete="off"
            spellcheck={false}
            placeholder={t("switcher.placeholder")}
            value={query()}
            onInput={(event) => {
              const value = event.currentTarget.value;
              batch(() => {
                setQuery(value);
                setActive(0);
                // The list starts at the top again, with the first result, now the active one, in view.
                setScrollTop(0);
              });
              if (list && list.scrollTop !== 0) list.scrollTop = 0;
            }}
            onKeyDown={onKeyDown}
          />
          <div
            ref={list}
            id={SWITCHER_RESULTS_ID}
            class="switcher-results"
            role="listbox"
            aria-label={t("switcher.label")}
            onScroll={measure}
          >
            {/* A row is kept by its position in the results: a keystroke changes its text, scrolling adds and drops rows. */}
            <div class="switcher-rows" role="presentation" style={{ height: `${results().length * rowHeight()}px` }}>
              <For each={rows()}>
                {(index) => {
                  const item = () => results()[index];
                  return (
                    <button
                      type="button"
                      id={switcherOptionId(index)}
                      role="option"
                      tabIndex={-1}
                      aria-selected={index === active()}
                      aria-setsize={results().length}
                      aria-posinset={index + 1}
                      classList={{ active: index === active() }}
                      style={{ top: `${index * rowHeight()}px`, "min-height": `${measuredRowHeight() ?? 0}px` }}
                      data-index={index}
                      onClick={() => select(index)}
                    >
                      <span>
                        <Show when={item()?.note.icon}>
                          <span aria-hidden="true">{item()?.note.icon}</span>{" "}
                        </Show>
                        <bdi>{shownName(item()?.note.name ?? "")}</bdi>
                      </span>
                      <span><bdi>{shownName(item()?.label ?? "")}</bdi></span>
                    </button>
                  );
                }}
              </For>
            </div>
          </div>
          <div class="switcher-live-region" role="status" aria-live="polite">
            {resultCountText(results().length)}
          </div>
          <Show when={results().length === 0}>
            <div class="switcher-empty">{t("switcher.empty")}</div>
          </Show>
        </DialogContent>
      </DialogPositioner>
    </DialogRoot>
  );
}
