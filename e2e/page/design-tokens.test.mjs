// Computed values of the design system in Chromium: bundled font faces per
// script (and their fallbacks where a family has no face for it), and the
// focus ring of the button recipe.
import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";

describe("design system in the page", () => {
  const site = servedInChromium();
  let page;

  before(async () => {
    // Past the first start: the welcome dialog would hold the keyboard focus.
    page = await openBuiltApp(site, { ready: "main.app-shell" });
  });

  /** The font families Chromium actually drew the element's text with. */
  async function renderedFonts(style, text) {
    await page.evaluate(
      ([css, content]) => {
        const el = document.createElement("p");
        el.id = "probe";
        el.setAttribute("style", css);
        el.textContent = content;
        document.getElementById("probe")?.remove();
        document.body.append(el);
        return document.fonts.ready;
      },
      [style, text],
    );
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#probe" });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    await cdp.detach();
    return fonts.map((f) => `${f.familyName}|${f.postScriptName}`);
  }

  it("draws each script with the bundled face or the family's fallback", async () => {
    const cases = [
      // family, text, "family|PostScript name" drawn (a bundled face or the fallback)
      // The interface's own list, which asks for "Inter" after other platforms' system fonts.
      ["inherit", "Quiet notes", /^Inter\|/],
      ["'Inter Variable', sans-serif", "Quiet notes", /^Inter\|/],
      ["'Inter Variable', sans-serif", "Заметки", /^Inter\|/],
      ["'Manrope Variable', sans-serif", "Ελληνικά", /^Manrope\b/],
      ["'Newsreader Variable', serif", "Tiếng Việt", /^Newsreader\b/],
      ["'Newsreader Variable', serif", "Ελληνικά", /^DejaVu Serif\|/],
      ["'Geist Variable', sans-serif", "Ελληνικά", /^DejaVu Sans\|/],
      ["'IBM Plex Mono', monospace; font-weight: 700", "const x = 1;", /^IBM Plex Mono\|IBMPlexMono-Bold$/],
    ];
    for (const [family, text, expected] of cases) {
      const fonts = await renderedFonts(`font-family: ${family}`, text);
      assert.ok(fonts.length > 0 && fonts.every((f) => expected.test(f)), `${family} / ${text}: ${fonts.join(", ")}`);
    }
  });

  it("rings a keyboard-focused button 2px wide at a 2px offset", async () => {
    await page.evaluate(() => {
      const button = document.createElement("button");
      button.className = "button";
      button.id = "ringed";
      button.textContent = "Save";
      document.body.prepend(button);
    });
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const el = document.getElementById("ringed");
      const s = getComputedStyle(el);
      return { focused: document.activeElement === el, width: s.outlineWidth, offset: s.outlineOffset, style: s.outlineStyle };
    });
    assert.deepEqual(ring, { focused: true, width: "2px", offset: "2px", style: "solid" });
  });
});
