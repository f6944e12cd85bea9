// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { enhanceEditorAccessibility, labelEditorControls } from "./accessibility";

afterEach(() => {
  document.body.replaceChildren();
});

function toolbar(count: number, active: number[] = []): HTMLElement {
  const root = document.createElement("div");
  const bar = document.createElement("div");
  bar.className = "milkdown-toolbar";
  for (let i = 0; i < count; i++) {
    const item = document.createElement("button");
    item.className = active.includes(i) ? "toolbar-item active" : "toolbar-item";
    bar.append(item);
  }
  root.append(bar);
  document.body.append(root);
  return root;
}

const labels = (root: Element) =>
  [...root.querySelectorAll(".toolbar-item")].map((item) => [item.getAttribute("aria-label"), item.getAttribute("aria-pressed")]);

describe("labelEditorControls", () => {
  it("names six toolbar items in order and reports the active one as pressed", () => {
    const root = toolbar(6, [1]);
    labelEditorControls(root);
    expect(labels(root)).toEqual([
      ["Bold", "false"],
      ["Italic", "true"],
      ["Strikethrough", "false"],
      ["Inline code", "false"],
      ["Inline math", "false"],
      ["Link", "false"],
    ]);
  });

  it("names the fifth of five items Link and a seventh by its number", () => {
    const five = toolbar(5);
    labelEditorControls(five);
    expect(labels(five).map(([label]) => label)).toEqual(["Bold", "Italic", "Strikethrough", "Inline code", "Link"]);
    const seven = toolbar(7);
    labelEditorControls(seven);
    expect(labels(seven).at(-1)?.[0]).toBe("Formatting action 7");
  });

  it("labels unnamed formula buttons only", () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<div class="milkdown-latex-inline-edit"><button id="a"></button><button id="b" aria-label="Close"></button></div>';
    labelEditorControls(root);
    expect([root.querySelector("#a")?.getAttribute("aria-label"), root.querySelector("#b")?.getAttribute("aria-label")]).toEqual([
      "Apply formula",
      "Close",
    ]);
  });

  it("makes block-handle items keyboard buttons while the handle shows, once each, and not while the link editor is open", () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<div class="milkdown-block-handle" data-show="true"><div class="operation-item"><span class="milkdown-icon"></span></div><div class="operation-item"></div></div>' +
      '<div class="milkdown-link-edit" data-show="false"></div>';
    document.body.append(root);
    labelEditorControls(root);
    labelEditorControls(root);
    const [add, move] = root.querySelectorAll<HTMLElement>(".operation-item");
    expect([add?.getAttribute("role"), add?.getAttribute("aria-label"), add?.tabIndex]).toEqual(["button", "Add block", 0]);
    expect(move?.getAttribute("aria-label")).toBe("Move or open block actions");

    const presses = vi.fn();
    add!.querySelector(".milkdown-icon")!.addEventListener("pointerdown", presses);
    add!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(presses).toHaveBeenCalledTimes(1);

    root.querySelector(".milkdown-link-edit")!.setAttribute("data-show", "true");
    labelEditorControls(root);
    expect([add?.tabIndex, move?.tabIndex]).toEqual([-1, -1]);
  });
});

describe("enhanceEditorAccessibility", () => {
  const observed = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("labels the kit's controls again when their state changes, not when the same state is written again", async () => {
    const root = document.createElement("div");
    root.innerHTML =
      '<div class="ProseMirror"><p>text</p></div>' +
      '<div class="milkdown-block-handle" data-show="false"><div class="operation-item"></div></div>' +
      '<div class="milkdown-slash-menu" data-show="false"></div>';
    document.body.append(root);
    const dispose = enhanceEditorAccessibility(root);
    const item = root.querySelector<HTMLElement>(".operation-item")!;
    const handle = root.querySelector(".milkdown-block-handle")!;
    expect(item.tabIndex).toBe(-1);

    handle.setAttribute("data-show", "true");
    await observed();
    expect(item.tabIndex).toBe(0);

    // Rewritten with the value they had (as the kit does on every update), in the text or not: nothing is looked up again.
    item.setAttribute("tabindex", "5");
    root.querySelector(".milkdown-slash-menu")!.setAttribute("data-show", "false");
    handle.setAttribute("data-show", "true");
    root.querySelector("p")!.className = "typed";
    await observed();
    expect(item.tabIndex).toBe(5);

    // Shown and hidden again before the observer ran: the last change still counts.
    handle.setAttribute("data-show", "false");
    handle.setAttribute("data-show", "true");
    handle.setAttribute("data-show", "false");
    await observed();
    expect(item.tabIndex).toBe(-1);
    dispose();
  });
});
