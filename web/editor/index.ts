/**
 * The Markdown editor: the product's dialect on the editor kit, the
 * source-preserving write-back, the editor's popups, callout view and task
 * items, the progressive opening of notes, and the parts its controller and
 * host are built from.
 */
export {
  markdownSyntaxExtensions,
  registerMarkdownDialect,
} from "./dialect";
export type { SyntaxNode, SyntaxPass, RegisteredPass } from "./syntaxtree";
export {
  temporalSyntax,
  temporalNode,
  temporalTokenPattern,
  parseTemporalTokens,
  formatTemporalLabel,
  parseDateAtNoon,
  renderTemporal,
  type SourceDetail,
} from "./temporal";
export { wikiLinkSyntax, wikiLinkNode, wikiLinkPattern, parseWikiLinks, renderWikiLink } from "./wikilink";
export { tagSyntax, tagNode, parseTags, renderTag, type TagDetail } from "./tag";
export {
  taskStatusSyntax,
  taskListItemSchema,
  preserveTaskStatus,
  normalizeTaskStatus,
  taskStateLabel,
  taskStateSlug,
  taskStatusOf,
} from "./tasks";
export {
  calloutSyntax,
  calloutNode,
  calloutTypes,
  calloutToneGroups,
  calloutTone,
  calloutDefaultTitle,
  calloutTypeClass,
  calloutTextContent,
  parseCallouts,
  renderCallout,
  type CalloutData,
  type CalloutTone,
} from "./callouts";
export {
  imageSyntax,
  imageNodeSchema,
  attachmentNodeSchema,
  imageExtensionPattern,
  isImagePath,
  parseImages,
  renderImage,
  renderAttachment,
  shownImageAlt,
  type ImageActivation,
  type AttachmentActivation,
  type ImageAttrs,
  type AttachmentAttrs,
} from "./images";
export {
  literalDollarSyntax,
  literalDollarNode,
  opaqueNode,
  protectUnsupportedMarkdownPass,
  validateInlineMath,
  protectUnsupportedMarkdown,
  unsupportedPatterns,
  hasUnsupportedSyntax,
  hasReferenceNode,
  normalizeReferenceLabel,
  definedReferenceLabels,
  usesShortcutReference,
  definitionBlockNodes,
  renderLiteralDollar,
  renderOpaque,
} from "./opaque";
export {
  findTaskMarkers,
  normalizeTaskLines,
  mergeTaskStatusChange,
  patchEditedBody,
  writeBackSerialization,
  type TaskMarker,
  type WriteBackState,
} from "./writeback";
export {
  placePopup,
  estimatePopupHeight,
  scrollOptionIntoView,
  popupPadding,
  popupMaxHeight,
  popupRowHeight,
  type PopupPlacementRequest,
  type PopupPlacement,
  type PopupAnchor,
  type PopupViewport,
} from "./popupgeometry";
export {
  findDateTrigger,
  findWikiLinkTrigger,
  findTagTrigger,
  findCalloutTrigger,
  type SuggestionTrigger,
  type CalloutTrigger,
} from "./triggers";
export { SuggestionPopup, type SuggestionPopupSpec } from "./suggestionpopup";
export {
  dateSuggestionsPlugin,
  dateSuggestionsKey,
  dateSuggestionRows,
  dateRowTexts,
  exactShortcutOption,
  referenceTimeFor,
  type DateSuggestionOptions,
  type DateSuggestionOption,
  type DateShortcutConversion,
  type CreateNoteRequest,
} from "./datesuggestions";
export {
  wikiLinkSuggestionsPlugin,
  wikiLinkSuggestionsKey,
  wikiLinkSuggestionRows,
  type WikiLinkSuggestionOptions,
  type WikiLinkSuggestionOption,
} from "./wikisuggestions";
export {
  tagSuggestionsPlugin,
  tagSuggestionsKey,
  tagSuggestionRows,
  type TagSuggestionOptions,
} from "./tagsuggestions";
export { calloutIcon, calloutMenuRows } from "./callouticons";
export { calloutSuggestionsPlugin } from "./calloutmenu";
export { calloutViewPlugin } from "./calloutview";
export {
  taskStateChoices,
  isTaskItem,
  isBlankTaskItem,
  taskInputRule,
  createTaskEnterPlugin,
  listItemView,
  listItemViewPlugin,
  taskLiveRegion,
  announceTaskChange,
  taskMenuEntries,
} from "./taskitems";
export { editorInteractionPlugins, taskInputRulePlugin, type EditorInteractionOptions } from "./interactions";
export { containsMath, loadLatexStyles } from "./math";
export { linkActivationForHref, isOpenableUrl, type LinkActivation } from "./linkactivation";
export { atomMarkdownSource, selectionAsMarkdown, copyAsMarkdownPlugin, copyAsMarkdownKey } from "./copymarkdown";
export {
  transientSessionsPlugin,
  transientSessionsKey,
  getTransientSession,
  registerTransientSession,
  removeTransientSession,
  resolveDateShortcutConversion,
  commitDateTokenEdit,
  commitWikiLinkEdit,
  commitCreatedNoteLink,
  cancelTransientSession,
  INVALID_DATE_REASON,
  INVALID_NOTE_TARGET_REASON,
  type TransientEditSession,
  type TransientSessionKind,
  type TransientSessions,
  type DateConversionPayload,
  type DateTokenEdit,
  type WikiLinkEdit,
  type EditorCommitResult,
} from "./sessions";
export {
  defaultSelectionState,
  isMarkActive,
  ancestorDepth,
  findTaskItem,
  currentBlockType,
  computeSelectionState,
  type EditorSelectionState,
  type SelectionBlock,
  type CommandAvailability,
  type TaskItemAt,
} from "./selectionstate";
export {
  runEditorCommand,
  toggleTask,
  commandAvailability,
  restoreBookmark,
  type EditorCommand,
  type EditorCommandType,
} from "./commands";
export { restyleNoteLinks } from "./linkstyles";
export {
  createEditorAttachments,
  observeEditorAttachments,
  type AttachmentResolution,
  type AttachmentResolver,
  type AttachmentCacheEntry,
  type EditorAttachments,
} from "./attachments";
export {
  enhanceEditorAccessibility,
  labelEditorSurface,
  labelEditorControls,
  installTabNavigation,
  activateWithKeyboard,
  isFocusableVisible,
  isInListOrCode,
  focusableSelector,
} from "./accessibility";
export { SourceEditor, sourceEditorText, type SourceEditorProps } from "./sourceeditor";
export { createChangeReports, type ChangeReports, type ReplaceOutcome } from "./changereports";
export { attachEditorEvents, type EditorEventHandlers } from "./editorevents";
export { revealHeading } from "./headings";
export {
  openNoteProgressively,
  createOpenedNoteCache,
  FIRST_SCREEN_LENGTH,
  type NoteOpening,
  type OpeningOptions,
  type OpenedNote,
  type OpenedNoteCache,
} from "./opening";
export { notePieces, PIECE_LENGTH } from "./pieces";
export { tokenizeMarkdown } from "./tokenizer";
export { createTokenizerPool, desktopTokenizer, TOKENIZER_WORKER_URL, type Tokenize } from "./tokenizer-pool";
export {
  createMarkdownEditorController,
  asError,
  type EditorController,
  type EditorControllerOptions,
  type EditorEngine,
} from "./controller";
export {
  MarkdownEditor,
  createEngine,
  type MarkdownEditorProps,
  type EditorHandle,
  type EditorMode,
  type EditorCommitEvent,
  type EditorCommitAction,
} from "./markdowneditor";
