/** The Markdown editor: the product's dialect on the editor kit, the source-preserving write-back, the editor's popups, callout view and task items, and the progressive opening of notes. */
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
