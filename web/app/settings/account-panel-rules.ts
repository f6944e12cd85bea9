/**
 * The account panel's rules that need no page: which text a failed account
 * request shows, and which field errors a form's values give. Every text is
 * a key of the "auth" group of the common text resources.
 */

/** The forms of the signed-out card. */
export type AuthPanelMode = "sign-in" | "sign-up" | "reset" | "verify";

/** The text a request shows when its failure names nothing the panel knows. */
export type AuthFallbackKey = "auth.signInFailed" | "auth.createFailed" | "auth.resetFailed" | "auth.verificationFailed";

/** The words of a failure, lower-cased: an error object's message, else the value as text. */
function failureText(failure: unknown): string {
  if (failure === undefined || failure === null) return "";
  if (typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message.toLowerCase();
  }
  return String(failure).toLowerCase();
}

const VERIFICATION_WORDS = ["email not verified", "email verification", "verify your email"];

// Tested in this order; the first row that matches gives the text.
const FAILURE_ROWS: readonly [words: readonly string[], key: string][] = [
  [["invalid email or password", "invalid credentials", "incorrect password"], "auth.invalidCredentials"],
  [VERIFICATION_WORDS, "auth.verificationPending"],
  [["sign-up is not available", "signup is not available", "not allowed to sign up"], "auth.inviteRequired"],
  [["already exists", "already registered"], "auth.accountExists"],
  [["rate limit", "too many requests"], "auth.rateLimited"],
  [["network", "failed to fetch", "load failed", "could not reach"], "auth.networkFailed"],
];

/** True when the failure says the address still waits for its verification. */
export function isVerificationError(failure: unknown): boolean {
  const text = failureText(failure);
  return VERIFICATION_WORDS.some((words) => text.includes(words));
}

/** The key of the text a failed request shows; never the failure's own words. */
export function classifyAuthError(failure: unknown, fallback: AuthFallbackKey): string {
  const text = failureText(failure);
  for (const [words, key] of FAILURE_ROWS) if (words.some((word) => text.includes(word))) return key;
  return fallback;
}

/** The e-mail field's error key, "" for none; `typeMismatch` is the e-mail input's own check. */
export function emailFieldError(text: string, typeMismatch: boolean): string {
  if (text.trim() === "") return "auth.emailRequired";
  if (typeMismatch) return "auth.emailInvalid";
  return "";
}

/** The password error of the sign-in form: only an empty password is refused, spaces count. */
export function signInPasswordError(password: string): string {
  return password === "" ? "auth.passwordRequired" : "";
}

export const MIN_PASSWORD_LENGTH = 8;

/** The password and confirmation errors of the sign-up form; lengths count UTF-16 code units. */
export function signUpPasswordErrors(password: string, confirmation: string): { password: string; confirmation: string } {
  return {
    password: password.length >= MIN_PASSWORD_LENGTH ? "" : "auth.passwordShort",
    confirmation: confirmation === "" ? "auth.confirmRequired" : confirmation !== password ? "auth.passwordMismatch" : "",
  };
}

/** The avatar's letter: the address's first character (a whole code point) in upper case. */
export function avatarLetter(email: string): string {
  for (const character of email) return character.toUpperCase();
  return "";
}
