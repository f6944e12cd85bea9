import { describe, expect, it } from "vitest";
import { createAccountService } from "./account";
import { classifyCloseFrame, classifySyncError, redactSyncError } from "./errors";
import { createSyncHistory } from "./history";
import { memoryKeychain } from "./test-support";

// Every form in which a credential can show up in an error text, each with a
// value that must never come out again.
const FORMS: [string, string][] = [
  ["Authorization: Bearer S3CRET-auth", "S3CRET-auth"],
  ["authorization=S3CRET-auth2", "S3CRET-auth2"],
  ["token=S3CRET-token", "S3CRET-token"],
  ["Password: S3CRET-pass", "S3CRET-pass"],
  ["secret: S3CRET-secret", "S3CRET-secret"],
  ["deviceProof=S3CRET-proof", "S3CRET-proof"],
  ["deviceSecret = S3CRET-devsecret", "S3CRET-devsecret"],
  ["X-Tarnel-Device-Proof: S3CRET-header", "S3CRET-header"],
  ['{"token":"S3CRET-json"}', "S3CRET-json"],
  ['{"Authorization":"Bearer S3CRET-jsonauth"}', "S3CRET-jsonauth"],
  ["device_secret=S3CRET-snake", "S3CRET-snake"],
  ['{"sessionToken": "S3CRET-jsonsession", "ok": true}', "S3CRET-jsonsession"],
  ["sessionToken=S3CRET-pair&x=1", "S3CRET-pair"],
  ["better-auth.session_token=S3CRET-cookie; Path=/", "S3CRET-cookie"],
  ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.S3CRETjwtsig", "S3CRETjwtsig"],
];

const ORIGIN = "http://127.0.0.1:9";
const noStorage = { getItem: () => null, setItem: () => undefined };

function serviceAnswering(respond: (url: string) => Response | Promise<Response>) {
  const keychain = memoryKeychain({ "app.tarnel/session.bearer": "stored-session" });
  return {
    keychain,
    account: createAccountService(ORIGIN, {
      invoke: keychain.invoke,
      localStorage: noStorage,
      fetch: async (input) => respond(input instanceof Request ? input.url : String(input)),
    }),
  };
}

const jsonError = (status: number, message: string) => Response.json({ message }, { status });

/** An oRPC error answer as the service's RPC handler writes it. */
const rpcError = (message: string) =>
  Response.json({ json: { defined: false, code: "FORBIDDEN", status: 403, message }, meta: [] }, { status: 403 });

async function rejection(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  }
  throw new Error("expected a rejection");
}

describe("no credential reaches an error text", () => {
  it.each(FORMS)("account service errors: %s", async (form, secret) => {
    const texts: string[] = [];
    // The service's own messages.
    const answering = serviceAnswering(() => jsonError(400, `refused: ${form}`));
    texts.push(await rejection(answering.account.signIn("a@example.test", "pw-S3CRET")));
    texts.push(await rejection(answering.account.signUp("a@example.test", "pw-S3CRET")));
    texts.push(await rejection(answering.account.requestPasswordReset("a@example.test")));
    texts.push(await rejection(answering.account.requestEmailVerification("a@example.test")));
    // A remote procedure's error while registering after sign-in.
    const rpc = serviceAnswering((url) =>
      url.includes("/api/rpc/")
        ? rpcError(`device refused: ${form}`)
        : new Response(JSON.stringify({ token: "new-session", user: { email: "a@example.test" } }), { headers: { "set-auth-token": "new-session" } }),
    );
    texts.push(await rejection(rpc.account.signIn("a@example.test", "pw-S3CRET")));
    // The web view's network error.
    const offline = serviceAnswering(() => Promise.reject(new TypeError(`network: ${form}`)));
    texts.push(await rejection(offline.account.signIn("a@example.test", "pw-S3CRET")));
    // The shell's keychain error.
    const locked = serviceAnswering(() => jsonError(500, "unused"));
    locked.keychain.failWith = `keychain: ${form}`;
    texts.push(await rejection(locked.account.initialize()));

    expect(texts).toHaveLength(7);
    for (const text of texts) {
      expect(text).not.toContain(secret);
      expect(text).not.toContain("S3CRET");
    }
    // The message around the credential survives.
    expect(texts[0]).toContain("refused:");
    expect(texts[4]).toContain("device refused:");
  });

  it.each(FORMS)("sync errors and the history: %s", (form, secret) => {
    const texts = [
      redactSyncError(`socket failed: ${form}`),
      classifySyncError(new Error(`mint failed: ${form}`)).message,
      classifySyncError(`open failed: ${form}`).message,
      classifyCloseFrame({ code: 1008, reason: form })?.message ?? "",
    ];
    const stored = new Map<string, string>();
    const history = createSyncHistory({ getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) });
    history.record("source", { kind: "error", message: `connection lost: ${form}` });
    texts.push(history.last("source")?.message ?? "", [...stored.values()].join());
    for (const text of texts) expect(text).not.toContain(secret);
  });
});
