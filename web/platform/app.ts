/** The application facility: the product's name, version and identifier. */
import { call } from "./call";

export const getName = (): Promise<string> => call("plugin:app|name", {});
export const getVersion = (): Promise<string> => call("plugin:app|version", {});
export const getIdentifier = (): Promise<string> => call("plugin:app|identifier", {});
/** The computer's host name; empty when it has none. */
export const getHostName = (): Promise<string> => call("plugin:app|host_name", {});
