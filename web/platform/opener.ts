/** The opener facility: URLs in the user's default application, files in the file manager. */
import { call } from "./call";

/**
 * http, https, mailto and tel URLs, and local files inside the grants (a "file:"
 * or local-file URL) that are not programs; others fail with a one-line reason.
 */
export async function openUrl(url: string): Promise<void> {
  await call("plugin:opener|open_url", { url });
}

/** Shows the file selected in its folder (or opens the folder). */
export async function revealItemInDir(path: string): Promise<void> {
  await call("plugin:opener|reveal_item_in_dir", { path });
}
