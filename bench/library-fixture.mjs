// A generated library for the benches: notes of about 5 KB in up to 50
// folders, front matter (icon, aliases, tags) on every third.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function generateLibrary(folder, notes) {
  const folders = Math.min(50, notes);
  const filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, with a [[Linked note]] and #topic/sub. ";
  for (let f = 0; f < folders; f++) mkdirSync(join(folder, `Area ${f}`), { recursive: true });
  for (let i = 0; i < notes; i++) {
    const front = i % 3 === 0 ? `---\nicon: 📘\naliases: [Alias ${i}, Other ${i}]\ntags: [project, p${i % 17}]\n---\n` : "";
    let body = `# Note ${i}\n\n`;
    while (front.length + body.length < 5000) body += `${filler}#tag${i % 50}\n`;
    writeFileSync(join(folder, `Area ${i % folders}`, `Note ${i}.md`), front + body);
  }
  return folders;
}
