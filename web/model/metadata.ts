/** Note metadata for the note index: aliases, icon and person flag, read from the front matter. */

import { isScalar } from "yaml";

import { frontmatterStrings, pairsWithKey, parseFrontmatterBlock, parseFrontmatterYaml } from "./frontmatter";
import { plainFrontmatterStrings, readPlainFrontmatter } from "./frontmatterfields";
import { iconStateOf, isSingleEmoji } from "./icon";

/** What the note index keeps from a note's front matter. */
export interface NoteMetadata {
  /** Other link names of the note, neither trimmed nor de-duplicated. */
  readonly aliases: string[];
  /** Present only for a valid icon. */
  readonly icon?: string;
  /** The front matter has exactly one `type` key whose value is the string "person". */
  readonly person: boolean;
}

/** Reads aliases, icon and person flag; unusable front matter gives empty metadata. */
export function readNoteMetadata(text: string): NoteMetadata {
  const block = parseFrontmatterBlock(text);
  // Without a complete block there is neither an icon nor any other key.
  if (block.state !== "present") return { aliases: [], person: false };
  const plain = readPlainFrontmatter(block.content);
  if (plain) {
    const [icon] = plain.icon;
    const aliases = plain.aliases.length === 1 ? plainFrontmatterStrings(plain.aliases[0]) : [];
    const person = plain.type.length === 1 && plain.type[0] === "person";
    return plain.icon.length === 1 && typeof icon === "string" && isSingleEmoji(icon)
      ? { aliases, icon, person }
      : { aliases, person };
  }
  const parsed = parseFrontmatterYaml(block.content);
  const iconState = iconStateOf(parsed);
  const icon = iconState.state === "valid" ? iconState.icon : undefined;

  let aliases: string[] = [];
  let person = false;
  if (parsed.state === "mapping") {
    const aliasPairs = pairsWithKey(parsed.mapping, "aliases");
    if (aliasPairs.length === 1 && aliasPairs[0]) aliases = frontmatterStrings(aliasPairs[0].value);
    const typePairs = pairsWithKey(parsed.mapping, "type");
    const type = typePairs.length === 1 ? typePairs[0]?.value : undefined;
    person = isScalar(type) && type.value === "person";
  }
  return icon === undefined ? { aliases, person } : { aliases, icon, person };
}
