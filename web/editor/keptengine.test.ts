// @vitest-environment jsdom
// The editor kept between notes holds nothing of a note once its controller
// has ended: the controller's scope holds the note's texts and write-back
// state, so what the controller was given stands for all of them.
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { afterEach, beforeAll, expect, it } from "vitest";
import { createEditorEnginePool, createMarkdownEditorController, type EditorEnginePool } from "./controller";
import { createFeatureBuilder } from "./features";
import { stubEditorPage } from "./testkit";

setFlagsFromString("--expose-gc");
const collect = runInNewContext("gc") as () => void;

beforeAll(() => stubEditorPage());
afterEach(() => document.body.replaceChildren());

/** Mounts `value` with the engine pool; gives the controller and weak handles on what it was given. */
async function mountWith(engines: EditorEnginePool, value: string) {
  const root = document.createElement("div");
  document.body.append(root);
  const errors: Error[] = [];
  const onChange = (): void => undefined;
  const controller = createMarkdownEditorController({
    root,
    value,
    createEngine: (holder, body) => createFeatureBuilder(holder, body, { virtualCursor: false }),
    onChange,
    onError: (error) => errors.push(error),
    engines,
  });
  await controller.mount();
  expect(errors).toEqual([]);
  return { controller, onChange: new WeakRef(onChange), root: new WeakRef(root) };
}

async function collected(...refs: WeakRef<object>[]): Promise<boolean> {
  for (let round = 0; round < 10; round++) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    collect();
    if (refs.every((ref) => ref.deref() === undefined)) return true;
  }
  return false;
}

it("lets go of a note's controller once the next note took over its engine, and of both once it is kept empty", async () => {
  const engines = createEditorEnginePool();
  const first = await mountWith(engines, `# First\n\n${"A long paragraph of the first note. ".repeat(2000)}\n`);
  await first.controller.destroy();
  first.root.deref()?.remove();
  const second = await mountWith(engines, "# Second\n\nA short note.\n");
  const firstLeft = { onChange: first.onChange, root: first.root };
  // Nothing but the weak handles refers to the first note's controller now.
  (first as { controller?: unknown }).controller = undefined;
  expect(await collected(firstLeft.onChange, firstLeft.root)).toBe(true);
  await second.controller.destroy();
  second.root.deref()?.remove();
  (second as { controller?: unknown }).controller = undefined;
  expect(await collected(second.onChange)).toBe(true);
  // The engine is still kept, for the next note.
  expect(engines.take()).toBeDefined();
});
