/**
 * Adding folders and Markdown files to the library: from a drop, from the
 * shell's opened paths and from the add dialogs, then opening what was
 * added. Paths are granted to the page before anything reads them.
 */
import { isNoteFileName, normalizeAbsolutePath, type AddFileResult, type AddFolderResult, type FileAdapter, type LibraryStore } from "../../library";
import type { ActiveNote } from "../../library";

export interface AddingOptions {
  store: LibraryStore;
  adapter: () => FileAdapter;
  grant: (paths: string[]) => Promise<void>;
  activeNote: () => ActiveNote | undefined;
  openNote: (source: ActiveNote["source"], note: ActiveNote["note"]) => Promise<void>;
  /** Makes the remapped note the open one without reading it again. */
  remapActive: (active: ActiveNote) => void;
  setActionError: (message: string | undefined) => void;
  /** The text of the "ignored" message for a count. */
  ignoredMessage: (count: number) => string;
  /** The text for paths that could not be examined: how many, and the first of them. */
  unreadableMessage: (count: number, path: string) => string;
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function createAdding(options: AddingOptions) {
  const { store } = options;

  async function openAfterAdd(result: AddFolderResult | AddFileResult): Promise<void> {
    const listed = store.notesFor(result.source.id);
    if ("remappedActive" in result && result.remappedActive) {
      const note = listed.find((entry) => entry.relativePath === result.remappedActive!.relativePath);
      if (note) options.remapActive({ source: result.source, note });
      store.persist();
      return;
    }
    if ("relativePath" in result) {
      const note = listed.find((entry) => entry.relativePath === result.relativePath);
      if (note) await options.openNote(result.source, note);
      return;
    }
    const first = listed[0];
    if (!options.activeNote() && first) await options.openNote(result.source, first);
  }

  async function addPaths(given: string[]): Promise<void> {
    if (given.length === 0) return;
    // Paths from a terminal or another program ("~/Notes/", "a//b.md") name the folder or note
    // the library knows by its plain path; taken as they are, a folder would be added a second
    // time and a note inside a folder would be looked for under a path no listing holds.
    const paths = given.map(normalizeAbsolutePath);
    options.setActionError(undefined);
    let last: AddFolderResult | AddFileResult | undefined;
    let ignored = 0;
    // A path that is not there (or cannot be looked at) is no file of the wrong kind: it is told apart.
    const unreadable: string[] = [];
    try {
      await options.grant(paths);
      for (const path of paths) {
        const stat = await options.adapter().stat(path);
        const name = path.replace(/\\/g, "/").split("/").pop() ?? "";
        if (stat?.isDirectory) last = await store.addFolder(path);
        else if (stat && isNoteFileName(name)) last = await store.addFile(path);
        else if (!stat) unreadable.push(path);
        else ignored += 1;
      }
    } catch (error) {
      options.setActionError(message(error));
      return;
    }
    const problems = [
      ...(unreadable.length > 0 ? [options.unreadableMessage(unreadable.length, unreadable[0]!)] : []),
      ...(ignored > 0 ? [options.ignoredMessage(ignored)] : []),
    ];
    if (problems.length > 0) options.setActionError(problems.join(" "));
    if (last) await openAfterAdd(last).catch((error: unknown) => options.setActionError(message(error)));
  }

  async function pickAndAddFolder(): Promise<void> {
    options.setActionError(undefined);
    try {
      const folder = await options.adapter().pickFolder();
      if (folder === undefined) return;
      await options.grant([folder]);
      await openAfterAdd(await store.addFolder(folder));
    } catch (error) {
      options.setActionError(message(error));
    }
  }

  async function pickAndAddFiles(): Promise<void> {
    options.setActionError(undefined);
    try {
      const files = await options.adapter().pickFiles();
      if (!files || files.length === 0) return;
      let last: AddFileResult | undefined;
      for (const file of files) last = await store.addFile(file);
      if (last) await openAfterAdd(last);
    } catch (error) {
      options.setActionError(message(error));
    }
  }

  return { addPaths, pickAndAddFolder, pickAndAddFiles, openAfterAdd };
}
