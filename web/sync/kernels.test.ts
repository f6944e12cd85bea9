import { ORPCError } from "@orpc/client";
import { describe, expect, it } from "vitest";
import { contentHash } from "../model/hash";
import { classifyCloseFrame, classifySyncError, reconnectDelay, redactSyncError } from "./errors";
import { checkApiOrigin, syncSocketUrl } from "./origin";
import { compareDocIds, conflictSuffix, isValidNotePath, pathKey, withNameSuffix } from "./paths";

describe("contentHash", () => {
  it.each([
    ["", "811c9dc5811c9dc5"],
    ["abc", "1a47e90b4ab0f7b7"],
    ["\u00e9", "6c0b6c44050c5d1f"],
  ])("hashes %j as %s", (text, hash) => {
    expect(contentHash(text)).toBe(hash);
  });

  it("feeds a character above U+00FF into the second half only", () => {
    const a = contentHash("a\u00e9");
    const b = contentHash("a\u01e9");
    expect(b.slice(0, 8)).toBe(a.slice(0, 8));
    expect(b.slice(8)).not.toBe(a.slice(8));
  });

  it("counts a byte-order mark as text", () => {
    expect(contentHash("\ufeffabc")).not.toBe(contentHash("abc"));
  });
});

describe("path rules", () => {
  it("keys paths by NFC and the locale-free lower case", () => {
    expect(pathKey("Notes/Cafe\u0301.MD")).toBe("notes/caf\u00e9.md");
    // The Turkish dotted capital I lower-cases the same way in every locale.
    expect(pathKey("\u0130.md")).toBe("i\u0307.md");
  });

  it.each([
    ["a.md", true],
    ["notes/sub/a.md", true],
    ["", false],
    ["/a.md", false],
    ["C:a.md", false],
    ["a\\b.md", false],
    ["a\0.md", false],
    ["a//b.md", false],
    ["./a.md", false],
    ["a/../b.md", false],
    ["a/", false],
  ])("isValidNotePath(%j) is %s", (path, valid) => {
    expect(isValidNotePath(path)).toBe(valid);
  });

  it.each([
    ["notes/a.md", " (conflict)", "notes/a (conflict).md"],
    ["a.tar.gz", " (conflict)", "a.tar (conflict).gz"],
    [".hidden", " (conflict)", ".hidden (conflict)"],
    ["dir.v2/README", conflictSuffix(3), "dir.v2/README (conflict 3)"],
  ])("withNameSuffix(%j, %j) gives %j", (path, suffix, expected) => {
    expect(withNameSuffix(path, suffix)).toBe(expected);
  });

  it("orders document ids by code units", () => {
    expect(["b", "B", "a", "\u00e9"].sort(compareDocIds)).toEqual(["B", "a", "b", "\u00e9"]);
  });
});

describe("redactSyncError", () => {
  it.each([
    // the service's and the platform's forms
    ["Authorization: Bearer abc.def", "Authorization: [redacted]"],
    ["authorization=xyz123; next", "Authorization: [redacted]; next"],
    ["bad token=abc123, retry later", "bad token [redacted], retry later"],
    ["Password: hunter2", "Password [redacted]"],
    ["deviceSecret = s3cr3t", "deviceSecret [redacted]"],
    ["jwt eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl rejected", "jwt [redacted token] rejected"],
    ["line one\r\nline two\n", "line one line two"],
    ["", "Sync failed."],
    [" \n \r\n ", "Sync failed."],
    // forms of this app's own requests and the service's answers
    ["X-Tarnel-Device-Proof: Zm9vYmFy", "X-Tarnel-Device-Proof: [redacted]"],
    ['headers {"authorization":"Bearer abc"}', 'headers {"authorization":"[redacted]"}'],
    ['{"token":"abc","expiresAt":1}', '{"token":"[redacted]","expiresAt":1}'],
    ['{"sessionToken": "abc", "deviceProof":"p"}', '{"sessionToken":"[redacted]", "deviceProof":"[redacted]"}'],
    ["cookie sessionToken=abc123&x=1", "cookie sessionToken [redacted]&x=1"],
    ["better-auth.session_token=abc.def; Path=/", "better-auth.session_token [redacted]; Path=/"],
  ])("redacts %j", (input, expected) => {
    expect(redactSyncError(input)).toBe(expected);
  });

  it("cuts to 500 code units", () => {
    expect(redactSyncError("x".repeat(600))).toBe("x".repeat(500));
  });
});

describe("error classification", () => {
  it("classifies thrown values", () => {
    expect(classifySyncError(new Error("token=abc failed"))).toEqual({ message: "token [redacted] failed", terminal: false });
    expect(classifySyncError("offline")).toEqual({ message: "offline", terminal: false });
    expect(classifySyncError({ nope: 1 })).toEqual({ message: "Sync failed.", terminal: false });
    expect(classifySyncError(new ORPCError("FORBIDDEN", { message: "Device revoked" }))).toEqual({
      message: "Device revoked",
      terminal: true,
    });
    expect(classifySyncError(new ORPCError("NOT_FOUND")).terminal).toBe(false);
  });

  it("ends the connection only on a close with 1008", () => {
    expect(classifyCloseFrame({ code: 1008, reason: "" })).toEqual({ message: "connection rejected", terminal: true });
    expect(classifyCloseFrame({ code: 1008, reason: "invalid sync token=abc" })).toEqual({
      message: "invalid sync token [redacted]",
      terminal: true,
    });
    expect(classifyCloseFrame({ code: 1000, reason: "bye" })).toBeUndefined();
    expect(classifyCloseFrame(null)).toBeUndefined();
  });
});

describe("reconnectDelay", () => {
  it.each([
    [0, 500],
    [1, 1000],
    [5, 16000],
    [6, 30000],
    [40, 30000],
  ])("attempt %i waits at most %i ms", (attempt, cap) => {
    expect(reconnectDelay(attempt, () => 0.999999)).toBe(Math.round(0.999999 * cap));
    expect(reconnectDelay(attempt, () => 0)).toBe(0);
  });

  it("takes other limits", () => {
    expect(reconnectDelay(3, () => 0.5, { baseDelayMs: 10, maxDelayMs: 50 })).toBe(25);
  });
});

describe("service origin", () => {
  it.each([
    ["https://api.tarnel.dev", "https://api.tarnel.dev"],
    ["https://api.tarnel.dev:8443", "https://api.tarnel.dev:8443"],
    ["http://127.0.0.1:4100", "http://127.0.0.1:4100"],
    ["http://localhost:4100", "http://localhost:4100"],
    ["http://[::1]:4100", "http://[::1]:4100"],
  ])("accepts %s", (origin, expected) => {
    expect(checkApiOrigin(origin)).toBe(expected);
  });

  it.each([
    ["http://api.tarnel.dev", /only HTTPS/],
    ["http://127.0.0.1.example.com", /only HTTPS/],
    ["ws://127.0.0.1:1", /only HTTPS/],
    ["https://api.tarnel.dev/", /no path/],
    ["https://api.tarnel.dev/v1", /no path/],
    ["https://user:pw@api.tarnel.dev", /no path/],
    ["api.tarnel.dev", /not a URL/],
  ])("refuses %s", (origin, reason) => {
    expect(() => checkApiOrigin(origin)).toThrow(reason);
  });

  it("keeps the workspace id one path segment of the socket URL", () => {
    expect(syncSocketUrl("https://api.example", "a/b c?d")).toBe("wss://api.example/sync/a%2Fb%20c%3Fd");
    expect(syncSocketUrl("http://127.0.0.1:9", "w1")).toBe("ws://127.0.0.1:9/sync/w1");
  });
});
