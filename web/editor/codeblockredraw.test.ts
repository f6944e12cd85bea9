// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { redrawPendingCodeBlocks } from "./features";

afterEach(() => vi.useRealTimers());

/** A view holding a code block drawn before CodeMirror arrived; `setProps` is the redraw. */
function viewWithPendingBlock(composing: boolean) {
  const dom = document.createElement("div");
  dom.innerHTML = `<pre data-tarnel-code-pending="true"><code>let x</code></pre>`;
  const redraws: unknown[] = [];
  const view = {
    composing,
    isDestroyed: false,
    dom,
    props: { nodeViews: { code_block: () => ({ dom: document.createElement("pre") }) } },
    setProps: (props: unknown) => void redraws.push(props),
  };
  return { view, redraws };
}

describe("code blocks drawn again once their editor has loaded", () => {
  it("are drawn again at once when nothing is being composed", () => {
    const { view, redraws } = viewWithPendingBlock(false);
    redrawPendingCodeBlocks(view as never);
    expect(redraws).toHaveLength(1);
  });

  it("wait for an input method's composition to end, so its text is not dropped", async () => {
    vi.useFakeTimers();
    const { view, redraws } = viewWithPendingBlock(true);
    redrawPendingCodeBlocks(view as never);
    await vi.advanceTimersByTimeAsync(1000);
    expect(redraws).toHaveLength(0);
    view.composing = false;
    view.dom.dispatchEvent(new Event("compositionend"));
    await vi.advanceTimersByTimeAsync(100);
    expect(redraws).toHaveLength(1);
    // A second composition started before the view took in the first: it waits again.
    const again = viewWithPendingBlock(true);
    redrawPendingCodeBlocks(again.view as never);
    again.view.dom.dispatchEvent(new Event("compositionend"));
    await vi.advanceTimersByTimeAsync(100);
    expect(again.redraws).toHaveLength(0);
    again.view.composing = false;
    again.view.dom.dispatchEvent(new Event("compositionend"));
    await vi.advanceTimersByTimeAsync(100);
    expect(again.redraws).toHaveLength(1);
  });
});
