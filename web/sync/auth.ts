/**
 * The authentication client: the better-auth client under <origin>/api/auth
 * with bearer authorization read from the keychain for every request, and
 * the two plain requests (password reset, verification mail) the account
 * service sends without it.
 */
import { createAuthClient } from "better-auth/client";
import type { Fetch } from "./api";

/** What the account service reads of one authentication answer. */
export interface AuthAnswer {
  ok: boolean;
  /** The service's `message` of an error answer. */
  message?: string;
  /** The "set-auth-token" header of a successful answer. */
  token: string | null;
  /**
   * Whether a successful answer names the account's user, as the service's
   * own answers do: a page of a captive portal or a proxy is no answer.
   */
  user: boolean;
}

/** The part of the better-auth client the account service uses. */
export interface AuthClient {
  /** The e-mail address of the session's user; null for an error status or an answer without one. */
  sessionEmail(): Promise<string | null>;
  signInEmail(body: { email: string; password: string }): Promise<AuthAnswer>;
  signUpEmail(body: { email: string; password: string; name: string }): Promise<AuthAnswer>;
  signOut(): Promise<void>;
}

interface BetterFetchError {
  status?: number;
  message?: unknown;
}

function errorMessage(error: BetterFetchError | null | undefined): string | undefined {
  return typeof error?.message === "string" && error.message !== "" ? error.message : undefined;
}

/** The better-auth client with bearer authorization from `tokenSource`; `origin`, when given, is sent as "Origin". */
export function createBearerAuthClient(
  baseUrl: string,
  tokenSource: () => Promise<string | null>,
  origin?: string,
  fetch?: Fetch,
): AuthClient {
  const client = createAuthClient({
    baseURL: `${baseUrl}/api/auth`,
    fetchOptions: {
      ...(fetch ? { customFetchImpl: fetch as typeof globalThis.fetch } : {}),
      // The session lives in the keychain and travels as a bearer token; the
      // web view keeps no cookie of the service.
      credentials: "omit",
      onRequest: async (context) => {
        const token = await tokenSource();
        if (token) context.headers.set("Authorization", `Bearer ${token}`);
        if (origin) context.headers.set("Origin", origin);
        return context;
      },
    },
  });

  async function withToken(
    call: (onResponse: (response: Response) => void) => Promise<{ data?: unknown; error: BetterFetchError | null }>,
  ): Promise<AuthAnswer> {
    let token: string | null = null;
    const { data, error } = await call((response) => {
      token = response.headers.get("set-auth-token");
    });
    if (error) return { ok: false, message: errorMessage(error), token: null, user: false };
    const user: unknown = typeof data === "object" && data !== null ? (data as { user?: unknown }).user : undefined;
    return { ok: true, token: token || null, user: typeof user === "object" && user !== null };
  }

  return {
    async sessionEmail() {
      const { data, error } = await client.getSession();
      const email: unknown = error ? undefined : data?.user?.email;
      return typeof email === "string" && email !== "" ? email : null;
    },
    signInEmail: (body) =>
      withToken((onResponse) => client.signIn.email(body, { onSuccess: (context) => onResponse(context.response) })),
    signUpEmail: (body) =>
      withToken((onResponse) => client.signUp.email(body, { onSuccess: (context) => onResponse(context.response) })),
    async signOut() {
      await client.signOut();
    },
  };
}

async function postJson(url: string, body: unknown, fetch: Fetch, fallback: string): Promise<void> {
  const response = await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (response.ok) return;
  let message: unknown;
  try {
    message = ((await response.json()) as { message?: unknown } | null)?.message;
  } catch {
    // An unreadable body counts as none.
  }
  throw new Error(typeof message === "string" && message !== "" ? message : fallback);
}

/** Asks the service to mail a password-reset link that leads to its reset page. */
export function postPasswordResetRequest(baseUrl: string, email: string, fetch: Fetch): Promise<void> {
  return postJson(
    `${baseUrl}/api/auth/request-password-reset`,
    { email, redirectTo: `${baseUrl}/auth/reset-password` },
    fetch,
    "Password reset request failed",
  );
}

/** Asks the service to mail the address verification link again. */
export function postEmailVerificationRequest(baseUrl: string, email: string, fetch: Fetch): Promise<void> {
  return postJson(`${baseUrl}/api/auth/send-verification-email`, { email }, fetch, "Verification email request failed");
}
