/**
 * Test doubles shared by the sync tests: an in-memory keychain behind the
 * shell's command names, a fetch that records what it sent, and an account
 * signed up with the service.
 */
import { createAccountService, type AccountService } from "./account";
import type { Fetch } from "./api";
import type { Invoke } from "./keychain";

export interface MemoryKeychain {
  invoke: Invoke;
  items: Map<string, string>;
  commands: string[];
  /** Commands that reject with this text while set. */
  failWith: string | null;
}

export function memoryKeychain(initial: Record<string, string> = {}): MemoryKeychain {
  const keychain: MemoryKeychain = {
    items: new Map(Object.entries(initial)),
    commands: [],
    failWith: null,
    invoke: async (cmd, args) => {
      keychain.commands.push(cmd);
      if (keychain.failWith !== null) throw keychain.failWith;
      const key = `${String(args.service)}/${String(args.account)}`;
      switch (cmd) {
        case "keychain_get":
          return keychain.items.get(key) ?? null;
        case "keychain_set":
          keychain.items.set(key, String(args.secret));
          return null;
        case "keychain_delete":
          keychain.items.delete(key);
          return null;
        default:
          throw `Unknown command ${cmd}`;
      }
    },
  };
  return keychain;
}

export interface SentRequest {
  url: string;
  headers: Headers;
}

/** The global fetch, recording the URL and headers of every request. */
export function recordingFetch(): { fetch: Fetch; sent: SentRequest[] } {
  const sent: SentRequest[] = [];
  const fetch: Fetch = async (input, init) => {
    const request = new Request(input, init);
    sent.push({ url: request.url, headers: request.headers });
    return globalThis.fetch(request, init?.redirect ? { redirect: init.redirect } : undefined);
  };
  return { fetch, sent };
}

/** A new account on the service at `origin`, signed up with a fresh address that begins with `prefix`; its device is registered. */
export async function signedUpAccount(origin: string, prefix = "t"): Promise<AccountService> {
  const account = createAccountService(origin, {
    invoke: memoryKeychain().invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  await account.signUp(`${prefix}-${Date.now()}-${Math.random().toString(36).slice(2)}@example.test`, "correct horse battery");
  return account;
}
