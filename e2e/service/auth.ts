/**
 * Accounts of the loopback stand-in: better-auth with the memory adapter,
 * bearer tokens and e-mail and password sign-in. Mails never leave the
 * process: they land in the outbox the tests read.
 */
import { randomBytes, scryptSync, timingSafeEqual } from "node:crypto";
import { betterAuth } from "better-auth";
import { memoryAdapter } from "better-auth/adapters/memory";
import { APIError } from "better-auth/api";
import { bearer } from "better-auth/plugins";

export interface OutboxMail {
  kind: "verification" | "password-reset";
  to: string;
  url: string;
  token: string;
}

export interface AuthOptions {
  origin: string;
  secret: string;
  trustedOrigins: string[];
  requireEmailVerification: boolean;
  /** Only the addresses it lists may sign up; null: anyone. Read at every sign-up. */
  inviteList: () => readonly string[] | null;
  rateLimit: boolean;
  outbox: OutboxMail[];
}

// A cheap scrypt: the default cost makes every sign-up of a test take a
// noticeable part of a second on a busy machine.
const SCRYPT_COST = { N: 1024, r: 8, p: 1 };

function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `${salt.toString("hex")}:${scryptSync(password.normalize("NFKC"), salt, 32, SCRYPT_COST).toString("hex")}`;
}

function verifyPassword(hash: string, password: string): boolean {
  const [salt, key] = hash.split(":");
  if (!salt || !key) return false;
  const expected = Buffer.from(key, "hex");
  const actual = scryptSync(password.normalize("NFKC"), Buffer.from(salt, "hex"), expected.length, SCRYPT_COST);
  return timingSafeEqual(actual, expected);
}

export type MemoryDb = Record<string, Record<string, unknown>[]>;

export function createAuth(options: AuthOptions, db: MemoryDb) {
  return betterAuth({
    baseURL: options.origin,
    basePath: "/api/auth",
    secret: options.secret,
    database: memoryAdapter(db),
    trustedOrigins: options.trustedOrigins,
    plugins: [bearer()],
    rateLimit: { enabled: options.rateLimit },
    telemetry: { enabled: false },
    // Refused passwords are what the tests are about; keep their output quiet.
    logger: { level: "error" },
    emailAndPassword: {
      enabled: true,
      minPasswordLength: 8,
      password: {
        hash: async (password) => hashPassword(password),
        verify: async ({ hash, password }) => verifyPassword(hash, password),
      },
      requireEmailVerification: options.requireEmailVerification,
      sendResetPassword: async ({ user, url, token }) => {
        options.outbox.push({ kind: "password-reset", to: user.email, url, token });
      },
    },
    emailVerification: {
      sendOnSignUp: options.requireEmailVerification,
      sendVerificationEmail: async ({ user, url, token }) => {
        options.outbox.push({ kind: "verification", to: user.email, url, token });
      },
    },
    databaseHooks: {
      user: {
        create: {
          before: async (user) => {
            const invited = options.inviteList()?.map((email) => email.toLowerCase());
            // With verification required the library answers this refusal like a
            // duplicate address (no account, no token), so only the outbox tells.
            if (invited && !invited.includes(user.email.toLowerCase())) {
              throw new APIError("FORBIDDEN", { message: "Sign-up is not available for this email" });
            }
            return { data: user };
          },
        },
      },
    },
  });
}

export type StandInAuth = ReturnType<typeof createAuth>;
