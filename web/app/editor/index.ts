export { createAttachmentResolver } from "./attachment-resolver";
export { routeCommitResult } from "./commits";
export type { EditorCommitEvent, EditorCommitResult } from "./commits";
export {
  editorNoteIndex,
  editorTagIndex,
  indexId,
  libraryTagIndex,
  noteIndexEntries,
  readActiveNoteMetadata,
  readActiveNoteTags,
  sameMetadata,
  sameTags,
} from "./indexes";
export { createCreatedLinkRequests, createLinkedNoteCreator } from "./linked-notes";
export { createLinkActivation } from "./links";
export { EditorSurface, loadMarkdownEditor } from "./surface";
export type { EditorHandle } from "./surface";
