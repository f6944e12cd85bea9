// The component kit as a person sees it in Chromium, on the product's style
// sheet: the type of every button variant in body text and in a dialog, the
// contrast of their labels in every theme and scheme, the chosen segment of
// a segmented control, the toast's action, a hovered menu item, a field in
// a dialog body and the onboarding screen's theme cards.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { servedInChromium } from "../lib/chromium.mjs";
import { buildSolidFixture } from "../lib/fixture-build.mjs";
import { serveDist } from "../lib/static-server.mjs";

const VARIANTS = ["solid", "outline", "ghost", "link", "subtle", "primary", "secondary", "quiet", "destructive"];
const THEMES = ["tech", "editorial", "book", "mono"];
const SCHEMES = ["light", "dark"];

const site = servedInChromium(async () => serveDist(await buildSolidFixture("kit-fixture")));

async function open(view, { theme = "editorial", scheme = "light", width = 1200, height = 800 } = {}) {
  const page = await site.browser.newPage({ viewport: { width, height } });
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.goto(`${site.url}/?view=${view}&theme=${theme}&scheme=${scheme}`);
  await page.waitForFunction(() => window.__ready === true);
  await installColourTools(page);
  return page;
}

/**
 * Puts `window.__colours` into the page: the colour a person sees behind an
 * element (its own and its ancestors' backgrounds laid over each other) and
 * the WCAG contrast ratio of two colours.
 */
function installColourTools(page) {
  return page.evaluate(() => {
    const parse = (text) => {
      let m = text.match(/^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/);
      if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
      m = text.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/);
      if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
      throw new Error(`unreadable colour ${text}`);
    };
    const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
    const behind = (element) => {
      const layers = [];
      for (let el = element; el; el = el.parentElement) layers.push(parse(getComputedStyle(el).backgroundColor));
      return layers.reverse().reduce((below, layer) => over(layer, below), [255, 255, 255, 1]);
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    /** Contrast of the element's text against what lies behind it. */
    const labelContrast = (element) => {
      const background = behind(element);
      return contrast(over(parse(getComputedStyle(element).color), background), background);
    };
    window.__colours = { parse, behind, contrast, labelContrast };
  });
}

describe("button type", () => {
  it("sets every variant's label at 14px weight 600 in the interface font, in body text and in a dialog", async () => {
    for (const [view, prefix] of [
      ["kit", "body"],
      ["dialog", "dialog"],
    ]) {
      const page = await open(view);
      const type = await page.evaluate((ids) => {
        const rootFamily = getComputedStyle(document.documentElement).fontFamily;
        return ids.map((id) => {
          const s = getComputedStyle(document.getElementById(id));
          return `${id} ${s.fontSize} ${s.fontWeight} ${s.fontFamily === rootFamily ? "interface" : s.fontFamily}`;
        });
      }, VARIANTS.map((variant) => `${prefix}-${variant}`));
      assert.deepEqual(type, VARIANTS.map((variant) => `${prefix}-${variant} 14px 600 interface`));
      await page.close();
    }
  });

  it("sizes labels by the size variant, not by the surrounding text", async () => {
    const page = await open("kit");
    const sizes = await page.evaluate(() =>
      ["2xs", "xs", "sm", "md", "lg", "xl", "2xl"].map((size) => getComputedStyle(document.getElementById(`size-${size}`)).fontSize),
    );
    assert.deepEqual(sizes, ["12px", "14px", "14px", "14px", "16px", "16px", "20px"]);
    await page.close();
  });

  it("draws a toast's action in the accent colour", async () => {
    const page = await open("kit");
    await page.waitForSelector(".toast__actionTrigger");
    const [action, accent] = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--tl-color-accent-default)";
      document.body.append(probe);
      return [getComputedStyle(document.querySelector(".toast__actionTrigger")).color, getComputedStyle(probe).color];
    });
    assert.equal(action, accent);
    await page.close();
  });
});

describe("contrast in every theme and scheme", () => {
  for (const theme of THEMES) {
    for (const scheme of SCHEMES) {
      it(`keeps every button label, the chosen segment, the toast's action and a hovered menu item readable in ${theme} ${scheme}`, async () => {
        const page = await open("kit", { theme, scheme });
        await page.waitForSelector(".toast__actionTrigger");
        const ratios = await page.evaluate((variants) => {
          const { labelContrast } = window.__colours;
          const out = Object.fromEntries(variants.map((v) => [v, labelContrast(document.getElementById(`body-${v}`))]));
          const checked = document.querySelector("#segments [data-state=checked] .segmented-control__itemText");
          out["chosen segment"] = labelContrast(checked);
          out["toast action"] = labelContrast(document.querySelector(".toast__actionTrigger"));
          return out;
        }, VARIANTS);
        await page.hover("#menu-rename");
        // The item's background fades in; read it once the fade has ended.
        await page.waitForFunction(() => document.getElementById("menu-rename").getAnimations().length === 0);
        ratios["hovered menu item"] = await page.evaluate(() => window.__colours.labelContrast(document.getElementById("menu-rename")));
        // Every label is normal text (at most 14px bold), which needs 4.5:1.
        const low = Object.entries(ratios).filter(([, ratio]) => ratio < 4.5);
        assert.deepEqual(low, [], `below 4.5:1: ${low.map(([name, r]) => `${name} ${r.toFixed(2)}`).join(", ")}`);
        await page.close();
      });
    }
  }

  it("sets the chosen segment apart from its strip by at least 3:1 in every dark scheme", async () => {
    for (const theme of THEMES) {
      const page = await open("kit", { theme, scheme: "dark" });
      const ratio = await page.evaluate(() => {
        const { parse, behind, contrast } = window.__colours;
        const item = document.querySelector("#segments [data-state=checked]");
        const strip = behind(item.parentElement);
        // The segment's edge is a ring drawn as an inset shadow.
        const ring = getComputedStyle(item).boxShadow.match(/^(rgba?\([^)]*\)|color\([^)]*\))/);
        return ring ? contrast(parse(ring[1]), strip) : 0;
      });
      assert.ok(ratio >= 3, `${theme}: ${ratio.toFixed(2)}`);
      await page.close();
    }
  });
});

describe("dialogs and onboarding", () => {
  it("lets a field in a dialog body span the body's width", async () => {
    const page = await open("dialog");
    const { input, body } = await page.evaluate(() => {
      const bodyEl = document.getElementById("dialog-body");
      const s = getComputedStyle(bodyEl);
      return {
        // Layout widths: the dialog may still be scaling in.
        input: document.getElementById("dialog-input").offsetWidth,
        body: bodyEl.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight),
      };
    });
    assert.ok(Math.abs(input - body) < 0.5, `input ${input}px, body ${body}px`);
    await page.close();
  });

  it("shows every theme card's sample heading whole at 1200px, and the mono one also in a narrow four-column window", async () => {
    for (const [width, themes] of [
      [1200, THEMES],
      [760, ["mono"]],
    ]) {
      for (const scheme of SCHEMES) {
        const page = await open("onboarding", { scheme, width });
        const cut = await page.evaluate(
          (themes) =>
            themes
              .map((theme) => document.querySelector(`.theme-card[data-theme=${theme}] .theme-card-heading`))
              .filter((heading) => heading.scrollWidth > heading.clientWidth)
              .map((heading) => `${heading.closest(".theme-card").dataset.theme} ${heading.scrollWidth}>${heading.clientWidth}`),
          themes,
        );
        assert.deepEqual(cut, [], `${width}px ${scheme}`);
        await page.close();
      }
    }
  });
});
