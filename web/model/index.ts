/** The note text model: pure functions on a note's Markdown text. */
export {};
export * from "./text";
export * from "./envelope";
export * from "./frontmatter";
export * from "./icon";
export * from "./metadata";
export * from "./notenames";
export * from "./noteindex";
export * from "./links";
export * from "./temporal";
export * from "./dateshortcuts";
export * from "./tags";
