// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { dragRegionDecision } from "./dragrules";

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
