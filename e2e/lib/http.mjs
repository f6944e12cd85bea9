// Loopback helpers shared by the WebDriver clients.
import { createServer } from "node:net";

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * How long one WebDriver call may take unless its caller says otherwise:
 * longer than WebDriver's own 30 s script timeout, well within a test
 * file's time. WebKitWebDriver answers no call while the page's main thread
 * is held or the browser side is gone, and would wait for ever.
 */
export const CALL_LIMIT_MS = 120_000;

/** One WebDriver call; resolves with its `value`. A call unanswered after `timeoutMs` fails, naming itself. */
export async function request(base, method, path, body, timeoutMs = CALL_LIMIT_MS) {
  let response;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (error) {
    if (error?.name !== "TimeoutError") throw error;
    const script = typeof body?.script === "string" ? `: ${body.script.replace(/\s+/g, " ").slice(0, 160)}` : "";
    throw new Error(`${method} ${path} had no answer in ${timeoutMs / 1000} s${script}`, { cause: error });
  }
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
  return json.value;
}
