/** The notes the editor benchmarks open: ordinary prose with the product's constructs here and there. */

/**
 * A stretch of an ordinary note, mostly prose with the product's constructs
 * here and there; `n` makes its lines unique.
 */
function section(n: number): string {
  const day = String((n % 28) + 1).padStart(2, "0");
  const prose =
    "The meeting went through the plan step by step, and everyone agreed that the next version " +
    "should keep the simple layout while the numbers are checked once more by the team.";
  return [
    `## Section ${n}`,
    "",
    `${prose} Follow-up ${n} is due @date(2024-05-${day}) with [[Project ${n % 50}|the project]] #team/core.`,
    `${prose} A second line of paragraph ${n} with **bold** words and a [sheet](files/s${n}.xlsx).`,
    "",
    `${prose} Paragraph ${n}b has nothing special in it at all, only plain words until the end.`,
    "",
    `- [ ] open task ${n}`,
    `- [x] done task ${n}`,
    "",
    ...(n % 3 === 0 ? [`> [!note] Callout ${n}`, `> Body of callout ${n} with $x_${n}$ and $5 and $10.`, ""] : []),
    ...(n % 4 === 0 ? ["```js", `const value${n} = ${n};`, "```", ""] : []),
    ...(n % 5 === 0 ? [`![[charts/chart-${n}.png|320]]`, ""] : []),
    ...(n % 6 === 0 ? ["| Item | Owner | Due |", "| --- | --- | --- |", `| Part ${n} | Sam | @date(2024-06-${day}) |`, `| Review ${n} | Kim | soon |`, ""] : []),
  ].join("\n");
}

/** A note of about `size` characters: front matter, a title, then sections. */
export function benchNote(size: number): string {
  const parts: string[] = ["---", "title: Benchmark", "tags: [bench]", "---", "# Benchmark note", ""];
  let length = 0;
  for (let n = 1; length < size; n++) {
    const s = section(n);
    parts.push(s);
    length += s.length + 1;
  }
  return parts.join("\n");
}
