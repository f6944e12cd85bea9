import { describe, expect, it } from "vitest";
import { containsMath, containsMathAfterEdit } from "./math";

describe("containsMath", () => {
  // Formulas a note really holds.
  it.each([
    ["inline formula in a paragraph", "Euler: $e^{i\\pi}+1=0$ is neat\n"],
    ["one-character formula", "$x$"],
    ["formula with an escaped dollar inside", "a $x\\$y$ b"],
    ["display block", "Before\n\n$$\nx^2\n$$\n"],
    ["display block with indented fences", "  $$\nx\n\t$$"],
    ["formula after an unclosed fence", "```\n$x$\n"],
    ["fence closed by a longer fence is still open", "~~~\n$x$\n~~~~\n"],
    ["fence closed with other indentation is still open", "```\n$x$\n ```\n"],
  ])("finds math: %s", (_name, text) => {
    expect(containsMath(text)).toBe(true);
  });

  // Dollar signs that are no formula.
  it.each([
    ["no dollar at all", "Plain text\n"],
    ["lone dollar before a number", "It costs $5 today.\n"],
    ["two prices", "Between $5 and $6.\n"],
    ["space before the closing dollar", "a $x $ b"],
    ["space after the opening dollar", "a $ x$ b"],
    ["escaped dollars", "\\$x\\$"],
    ["formula in a code span", "Use `$x$` here"],
    ["formula in a double-backtick code span", "Use ``a ` $x$`` here"],
    ["formula in a fenced block", "```md\n$x$\n```\n"],
    ["formula in a tilde fence with CRLF", "~~~\r\n$x$\r\n~~~\r\n"],
    ["a single display fence", "$$\nx\n"],
    ["display fence with text after it", "$$ x\ny\n$$ z\n"],
    ["doubled dollars", "$$x$$"],
  ])("finds none: %s", (_name, text) => {
    expect(containsMath(text)).toBe(false);
  });

  it("stays linear on many unclosed fences", () => {
    const text = "```\nline\n".repeat(20_000);
    const started = performance.now();
    expect(containsMath(`${text}$`)).toBe(false);
    expect(performance.now() - started).toBeLessThan(2_000);
  });
});

describe("containsMathAfterEdit", () => {
  // mulberry32, so a failure repeats.
  const seeded = (seed: number) => () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  // What formulas, prices, code and paragraphs are made of.
  const PIECES = ["$", "$$", "x", "5", " ", "\n", "\n\n", "\r\n", "`", "```", "~~~", "\\", "word", "  "];

  it("agrees with a whole check through a seeded run of edits to notes without math", () => {
    const random = seeded(0x3a7f);
    const piece = () => PIECES[Math.floor(random() * PIECES.length)] ?? "";
    let compared = 0;
    for (let run = 0; run < 3000; run++) {
      const before = Array.from({ length: 1 + Math.floor(random() * 16) }, piece).join("");
      if (containsMath(before)) continue;
      const at = Math.floor(random() * (before.length + 1));
      const after = before.slice(0, at) + (random() < 0.6 ? piece() : "") + before.slice(at + Math.floor(random() * 4));
      expect(containsMathAfterEdit(before, after), JSON.stringify([before, after])).toBe(containsMath(after));
      compared++;
    }
    expect(compared).toBeGreaterThan(1000);
  });
});
