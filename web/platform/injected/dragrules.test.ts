// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { dragRegionDecision, onViewportScrollbar } from "./dragrules";

function build(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body;
}

describe("drag regions", () => {
  it.each([
    // the element itself, without and with value
    [`<div id="t" data-tarnel-drag-region></div>`, true],
    [`<div id="t" data-tarnel-drag-region="true"></div>`, true],
    // a plain child of a shallow region is not draggable, of a deep one it is
    [`<div data-tarnel-drag-region><span id="t"></span></div>`, false],
    [`<div data-tarnel-drag-region="deep"><span id="t"></span></div>`, true],
    // "false" blocks inside a deep region
    [`<div data-tarnel-drag-region="deep"><span id="t" data-tarnel-drag-region="false"></span></div>`, false],
    // interactive elements block unless they carry the attribute themselves
    [`<div data-tarnel-drag-region="deep"><button id="t"></button></div>`, false],
    [`<div data-tarnel-drag-region="deep"><button><span id="t"></span></button></div>`, false],
    [`<div data-tarnel-drag-region="deep"><div role="tab" id="t"></div></div>`, false],
    [`<div data-tarnel-drag-region="deep"><button id="t" data-tarnel-drag-region></button></div>`, true],
    [`<div><span id="t"></span></div>`, false],
  ])("%s → %s", (html, expected) => {
    const target = build(html).querySelector("#t")!;
    expect(dragRegionDecision(target)).toBe(expected);
  });
});

describe("presses on the document's scroll bars", () => {
  // A window of 1180 by 760 px.
  const overlay = { innerWidth: 1180, innerHeight: 760, clientWidth: 1180, clientHeight: 760 };
  const classic = { innerWidth: 1180, innerHeight: 760, clientWidth: 1165, clientHeight: 745 };
  const tall = { scrollWidth: 1180, scrollHeight: 700_000 };
  const wide = { scrollWidth: 3000, scrollHeight: 760 };
  const fits = { scrollWidth: 1180, scrollHeight: 760 };
  it.each([
    // an overlay bar lies over the top bar at the right edge, thumb and all
    ["overlay bar's thumb over the top bar", 1172, 20, { ...overlay, ...tall }, true],
    ["overlay bar's inner edge", 1159, 20, { ...overlay, ...tall }, true],
    ["just left of the overlay bar", 1158, 20, { ...overlay, ...tall }, false],
    ["the bar's strip when nothing scrolls", 1172, 20, { ...overlay, ...fits }, false],
    // a classic bar takes its own room, next to the client area
    ["classic bar", 1170, 20, { ...classic, ...tall, scrollWidth: 1165 }, true],
    ["just left of the classic bar", 1158, 20, { ...classic, ...tall, scrollWidth: 1165 }, false],
    // the horizontal bar along the bottom edge
    ["overlay bar along the bottom", 600, 750, { ...overlay, ...wide }, true],
    ["above the bottom bar", 600, 730, { ...overlay, ...wide }, false],
    ["the middle of the top bar", 600, 20, { ...overlay, ...tall }, false],
  ])("%s", (_name, x, y, view, expected) => {
    expect(onViewportScrollbar(x, y, view)).toBe(expected);
  });
});
