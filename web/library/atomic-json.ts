/**
 * Atomic JSON files in the application-data folder: a reader finds either the
 * old content or the new content, never a partial file.
 */
import { isInsideFolder } from "./paths";
import type { PlatformPort } from "./platform-port";

/** The file-system operations the atomic JSON write uses. */
export type JsonFileSystem = Pick<PlatformPort, "mkdir" | "writeTextFile">;

/**
 * Replaces `file` (inside `directory`, which is created with its missing
 * parents) with `value` as UTF-8 JSON without a byte-order mark or a final
 * line break: compact, or pretty-printed with `indent` spaces per level.
 *
 * The replace itself is the file system's atomic write: a temporary sibling,
 * flushed and renamed over the target, removed when any step fails. It cannot
 * be composed from a separate write and rename here because the platform's
 * rename never replaces another file. Overlapping writes of one target each
 * use their own temporary file and the last rename wins; callers that need an
 * order put their writes into a serial queue.
 */
export async function writeJsonAtomically(
  fs: JsonFileSystem,
  directory: string,
  file: string,
  value: unknown,
  indent?: number,
): Promise<void> {
  if (!isInsideFolder(file, directory)) {
    throw new Error(`writeJsonAtomically: ${JSON.stringify(file)} is not inside ${JSON.stringify(directory)}.`);
  }
  const text = indent === undefined ? JSON.stringify(value) : JSON.stringify(value, null, indent);
  if (typeof text !== "string") throw new Error(`writeJsonAtomically: ${String(value)} is not a JSON value.`);
  await fs.mkdir(directory, { recursive: true });
  await fs.writeTextFile(file, text, { atomic: true });
}
