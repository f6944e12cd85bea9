// Loaded into the real app's page by editor-open.test.mjs.
import { parserCtx } from "@milkdown/kit/core";
import { openNoteProgressively } from "../../web/editor/opening";
import { createDialectBuilder } from "../../web/editor/testkit";
import { desktopTokenizer } from "../../web/editor/tokenizer-pool";

export async function openWithWorkers() {
  const [tree] = await desktopTokenizer()(["# From a worker\n"]);
  const body = Array.from({ length: 300 }, (_, n) => `## Part ${n}\n\nText ${n} with @date(2024-05-01) and [[Note ${n}]].\n`).join("\n");
  const root = document.createElement("div");
  document.body.append(root);
  const builder = createDialectBuilder(root);
  const opening = openNoteProgressively(builder.editor, body, { tokenize: desktopTokenizer(), firstScreenLength: 512 });
  await builder.create();
  await opening.parsed;
  const whole = builder.editor.ctx.get(parserCtx)(body);
  const result = {
    workerTree: tree?.children[0]?.type,
    sameAsWholeParse: opening.document().content.cut(0, whole.content.size).eq(whole.content),
    markdownIsBaseline: opening.markdown() === opening.baseline(),
  };
  await builder.destroy();
  root.remove();
  return result;
}
