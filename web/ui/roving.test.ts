// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { rovingTarget } from "./roving";

/** Cells laid out `columns` to a row, as the layout would place them. */
function grid(count: number, columns: number): HTMLElement[] {
  return Array.from({ length: count }, (_, i) => {
    const cell = document.createElement("button");
    cell.textContent = String(i);
    cell.getBoundingClientRect = () => new DOMRect((i % columns) * 50, Math.floor(i / columns) * 50, 44, 44);
    return cell;
  });
}

describe("rovingTarget", () => {
  // A palette of 32 cells, 8 to a row: where each key goes from a cell, "-" where it stays.
  it.each([
    ["ArrowRight", 0, 1],
    ["ArrowLeft", 9, 8],
    ["ArrowDown", 3, 11],
    ["ArrowUp", 11, 3],
    ["ArrowUp", 3, "-"],
    ["ArrowDown", 27, "-"],
    ["ArrowRight", 31, "-"],
    ["ArrowLeft", 0, "-"],
    ["Home", 20, 0],
    ["End", 20, 31],
    ["Enter", 20, "-"],
  ])("in a grid, %s from cell %s goes to %s", (key, from, to) => {
    const cells = grid(32, 8);
    expect(rovingTarget(key, cells, cells[from]!, "grid")?.textContent ?? "-").toBe(String(to));
  });

  it("in a vertical list leaves Left and Right alone; in a line every arrow steps by one", () => {
    const items = grid(4, 1);
    expect(rovingTarget("ArrowRight", items, items[1]!, "vertical")).toBeUndefined();
    expect(rovingTarget("ArrowDown", items, items[1]!, "vertical")).toBe(items[2]);
    expect(rovingTarget("ArrowRight", items, items[1]!, "line")).toBe(items[2]);
    expect(rovingTarget("ArrowUp", items, items[1]!, "line")).toBe(items[0]);
  });
});
