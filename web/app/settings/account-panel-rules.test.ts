import { describe, expect, it } from "vitest";
import { avatarLetter, classifyAuthError, emailFieldError, isVerificationError, signUpPasswordErrors } from "./account-panel-rules";

describe("classifyAuthError", () => {
  it.each([
    // Each row's words, in any letter case, wherever they stand in the message.
    ["Invalid email or password", "auth.invalidCredentials"],
    ["invalid credentials", "auth.invalidCredentials"],
    ["Incorrect password.", "auth.invalidCredentials"],
    ["Email not verified", "auth.verificationPending"],
    ["Please VERIFY YOUR EMAIL first", "auth.verificationPending"],
    ["Email verification is required", "auth.verificationPending"],
    ["Sign-up is not available", "auth.inviteRequired"],
    ["signup is not available for this address", "auth.inviteRequired"],
    ["You are not allowed to sign up", "auth.inviteRequired"],
    ["User already exists", "auth.accountExists"],
    ["This address is already registered", "auth.accountExists"],
    ["Rate limit exceeded", "auth.rateLimited"],
    ["429 Too Many Requests", "auth.rateLimited"],
    ["NetworkError when attempting to fetch resource.", "auth.networkFailed"],
    ["Failed to fetch", "auth.networkFailed"],
    ["Load failed", "auth.networkFailed"],
    ["Could not reach the server", "auth.networkFailed"],
    // The first matching row wins.
    ["Invalid email or password (network)", "auth.invalidCredentials"],
    ["email not verified; too many requests", "auth.verificationPending"],
    // Nothing recognisable: the action's own text.
    ["Sign-in failed", "auth.signInFailed"],
    ["", "auth.signInFailed"],
  ])("%j gives %s", (message, key) => {
    expect(classifyAuthError(new Error(message), "auth.signInFailed")).toBe(key);
  });

  it("reads a message from any error object, else the value as text, nothing as empty", () => {
    expect(classifyAuthError({ message: "Failed to fetch" }, "auth.createFailed")).toBe("auth.networkFailed");
    expect(classifyAuthError("Rate limit", "auth.createFailed")).toBe("auth.rateLimited");
    expect(classifyAuthError(undefined, "auth.resetFailed")).toBe("auth.resetFailed");
    expect(classifyAuthError(null, "auth.verificationFailed")).toBe("auth.verificationFailed");
    expect(classifyAuthError({ code: 500 }, "auth.createFailed")).toBe("auth.createFailed");
    expect(isVerificationError(new Error("EMAIL NOT VERIFIED"))).toBe(true);
    expect(isVerificationError(new Error("Invalid email or password"))).toBe(false);
  });
});

describe("the field checks", () => {
  it("refuses an empty or blank address before a mismatched one", () => {
    expect(emailFieldError("", false)).toBe("auth.emailRequired");
    expect(emailFieldError(" \t ", true)).toBe("auth.emailRequired");
    expect(emailFieldError("a b", true)).toBe("auth.emailInvalid");
    expect(emailFieldError(" me@example.test ", false)).toBe("");
  });

  it.each([
    // [password, confirmation, password error, confirmation error]
    ["", "", "auth.passwordShort", "auth.confirmRequired"],
    ["1234567", "1234567", "auth.passwordShort", ""],
    // Spaces count; lengths are UTF-16 code units.
    ["   8    ", "   8    ", "", ""],
    ["😀😀😀😀", "😀😀😀😀", "", ""],
    ["😀😀😀", "😀😀😀", "auth.passwordShort", ""],
    ["eight888", "eight889", "", "auth.passwordMismatch"],
    ["eight888", "eight888 ", "", "auth.passwordMismatch"],
  ])("sign-up %j / %j", (password, confirmation, passwordKey, confirmationKey) => {
    expect(signUpPasswordErrors(password, confirmation)).toEqual({ password: passwordKey, confirmation: confirmationKey });
  });

  it("takes the avatar's letter as a whole character", () => {
    expect(avatarLetter("ada@example.test")).toBe("A");
    expect(avatarLetter("𝒜da@example.test")).toBe("𝒜");
    expect(avatarLetter("")).toBe("");
  });
});
