/**
 * The sync service's origin and the URLs derived from it. Only HTTPS is
 * accepted, except on loopback addresses (the test service), so tokens and
 * passwords never travel in the clear.
 */
import appConfig from "../../config/app.json";

/**
 * The origin built into this app: the application context's setting, which
 * the shell reads too (its security policy and WebSocket policy let the page
 * reach this origin only).
 */
export const DEFAULT_API_ORIGIN: string = appConfig.service.origin;

function isLoopbackHost(hostname: string): boolean {
  return hostname === "localhost" || hostname === "[::1]" || /^127(?:\.\d{1,3}){3}$/.test(hostname);
}

/** Checks an API origin: an HTTPS origin (HTTP on loopback only) with no path, query or credentials; returns it. */
export function checkApiOrigin(origin: string): string {
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    throw new Error(`Invalid sync service origin "${origin}": not a URL.`);
  }
  if (url.protocol !== "https:" && !(url.protocol === "http:" && isLoopbackHost(url.hostname))) {
    throw new Error(`Invalid sync service origin "${origin}": only HTTPS is allowed, except on loopback.`);
  }
  if (url.username || url.password || url.search || url.hash || url.pathname !== "/" || origin.endsWith("/")) {
    throw new Error(`Invalid sync service origin "${origin}": it must be an origin with no path.`);
  }
  return url.origin;
}

/** The app's API origin. */
export function apiOrigin(): string {
  return checkApiOrigin(DEFAULT_API_ORIGIN);
}

/** The sync socket of a workspace: "http" becomes "ws"; the id is escaped so it stays one path segment. */
export function syncSocketUrl(baseUrl: string, workspaceId: string): string {
  return `${baseUrl.replace(/^http/, "ws")}/sync/${encodeURIComponent(workspaceId)}`;
}
