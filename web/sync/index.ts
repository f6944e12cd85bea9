/**
 * Sync and accounts: the shared kernels (content hash, path keys and names,
 * error redaction and classification, reconnect delay), the account service
 * with its keychain credentials and service clients, the link planner, the
 * sync history, and the sync engine: repository storage, the connection
 * loop, materialisation and the per-folder session.
 */
export * from "../model/hash";
export * from "./paths";
export * from "./errors";
export * from "./origin";
export * from "./records";
export * from "./keychain";
export * from "./tokens";
export * from "./api";
export * from "./auth";
export * from "./account";
export * from "./linkplan";
export * from "./linkinputs";
export * from "./history";
export * from "./materialize";
export * from "./docs";
export * from "./storage";
export * from "./socket";
export * from "./connection";
export * from "./session";
