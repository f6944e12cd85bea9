// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

// The library never arrives: every load fails (a chunk the web view could not fetch).
vi.mock("katex", () => {
  throw new Error("Importing a module script failed.");
});

describe("formulas drawn while KaTeX cannot load", () => {
  it("keep their source and are not held once they have left the document", async () => {
    const { default: lazy, waitingFormulas } = await import("./lazykatex");
    const shown = document.createElement("span");
    document.body.append(shown);
    // The same formula drawn again and again (each keystroke in it) waits once.
    for (let i = 0; i < 50; i++) lazy.render("x^2", shown);
    expect(waitingFormulas()).toBe(1);
    expect(shown.textContent).toBe("x^2");
    // Formulas of notes opened and closed: their elements are gone from the page.
    for (let i = 0; i < 10_000; i++) lazy.render(`y_${i}`, document.createElement("span"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(waitingFormulas()).toBeLessThanOrEqual(257);
    expect(shown.textContent).toBe("x^2");
  });
});
