import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createAccountService } from "./account";
import { memoryKeychain } from "./test-support";

// A service that requires verified addresses and admits only invited ones.
const INVITED = ["first@example.test", "second@example.test"];
const PASSWORD = "correct horse battery";
let service: StandIn;
beforeAll(async () => {
  service = await startStandIn({ requireEmailVerification: true, inviteList: INVITED });
});
afterAll(() => service.close());

function account() {
  const keychain = memoryKeychain();
  const accountService = createAccountService(service.origin, {
    invoke: keychain.invoke,
    localStorage: { getItem: () => null, setItem: () => undefined },
  });
  return { accountService, keychain };
}

describe("a service that requires e-mail verification", () => {
  it("signs up without signing in, refuses the unverified address, then signs in once verified", async () => {
    const { accountService, keychain } = account();
    expect(await accountService.signUp("first@example.test", PASSWORD)).toBe("verification-required");
    expect(keychain.items.size).toBe(0);
    expect(accountService.email()).toBeNull();
    expect(service.controls.outbox).toContainEqual(expect.objectContaining({ kind: "verification", to: "first@example.test" }));

    await expect(accountService.signIn("first@example.test", PASSWORD)).rejects.toThrow("Email not verified");
    expect(keychain.items.size).toBe(0);

    service.controls.verifyEmail("first@example.test");
    await accountService.signIn("first@example.test", PASSWORD);
    expect(accountService.email()).toBe("first@example.test");
    expect(accountService.device()).not.toBeNull();
  });

  it("sends the verification mail again on request", async () => {
    const { accountService } = account();
    await accountService.signUp("second@example.test", PASSWORD);
    const before = service.controls.outbox.filter((mail) => mail.to === "second@example.test").length;
    await accountService.requestEmailVerification("second@example.test");
    expect(service.controls.outbox.filter((mail) => mail.to === "second@example.test").length).toBe(before + 1);
  });

  it("creates no account for an address that is not invited", async () => {
    const { accountService } = account();
    expect(await accountService.signUp("stranger@example.test", PASSWORD)).toBe("verification-required");
    expect(service.controls.outbox.some((mail) => mail.to === "stranger@example.test")).toBe(false);
    await expect(accountService.signIn("stranger@example.test", PASSWORD)).rejects.toThrow("Invalid email or password");
  });
});
