/** The Markdown editor: the product's dialect on the editor kit and the source-preserving write-back. */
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
