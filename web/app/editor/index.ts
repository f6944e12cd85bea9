/**
 * The open note's editor as the shell shows it: the editor surface, the note
 * and tag indexes it resolves against, its commit channels, its links and
 * the notes they create, and its attachments.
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
export { EditorSurface, expectReopenedNote, loadMarkdownEditor } from "./surface";
export type { EditorHandle } from "./surface";
