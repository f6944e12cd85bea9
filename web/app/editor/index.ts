/**
 * The open note's editor as the shell shows it: the editor surface, the note
 * and tag indexes it resolves against, its commit channels, its links and
 * the notes they create, its attachments, and the reopened note's first
 * screen as the start page draws it.
 */
export { createAttachmentResolver } from "./attachment-resolver";
export { routeCommitResult } from "./commits";
export type { EditorCommitEvent, EditorCommitResult } from "./commits";
export {
  editorNoteIndex,
  editorTagIndex,
  indexId,
  libraryTagIndex,
  noteIndexEntries,
  sourceIndexEntries,
  readActiveNoteMetadata,
  readActiveNoteTags,
  sameMetadata,
  sameTags,
} from "./indexes";
export { createCreatedLinkRequests, createLinkedNoteCreator } from "./linked-notes";
export { createLinkActivation } from "./links";
export { closeEarlyScreen, drawEarlyScreen, earlyScreenShown } from "./early-screen";
export { EditorSurface, expectReopenedNote, loadMarkdownEditor } from "./surface";
export type { EditorHandle } from "./surface";
