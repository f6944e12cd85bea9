/**
 * The note library: the library state and store with the note metadata
 * cache, the file adapter, recovery snapshots, the atomic JSON write and the
 * serial queue, and the save scheduler with its flush helpers.
 */
export * from "./state";
export * from "./paths";
export * from "./encoding";
export * from "./platform-port";
export * from "./file-adapter";
export * from "./metadata-index";
export * from "./note-metadata";
export * from "./metadata-pool";
export * from "./metadata-cache-store";
export * from "./store";
export * from "./queue";
export * from "./atomic-json";
export * from "./recovery";
export * from "./scheduler";
export * from "./desktop";
export * from "./persistence";
