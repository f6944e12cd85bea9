// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { accountTabProps, shortcutTabProps, type AccountOperations } from "./settings-wiring";
import type { ShortcutPair } from "../shortcuts";

/** The shell's account operations, signed out unless `overrides` say otherwise. */
function shell(overrides: Partial<AccountOperations> = {}): AccountOperations {
  return {
    signInAndSync: vi.fn(async () => undefined),
    signUpAndSync: vi.fn(async () => "verification-required" as const),
    signOutAndStopSync: vi.fn(async () => undefined),
    revokeDevice: vi.fn(async () => undefined),
    devices: () => [],
    email: () => null,
    deviceName: () => "",
    accountService: {
      requestPasswordReset: vi.fn(async () => undefined),
      requestEmailVerification: vi.fn(async () => undefined),
      setDeviceName: vi.fn(),
      device: () => null,
    },
    setActionError: vi.fn(),
    ...overrides,
  };
}

describe("the Account tab's wiring", () => {
  it("shows the signed-out form while the account service has no address, and hands each request to the shell", async () => {
    const app = shell();
    const props = accountTabProps(app);
    // The service's null means signed out.
    expect([props.email(), props.deviceName(), props.devices(), props.currentDeviceId()]).toEqual([undefined, "", [], undefined]);
    await props.onSignIn("a@b.c", " pw ");
    expect(await props.onSignUp("a@b.c", "password")).toBe("verification-required");
    await props.onRequestPasswordReset("a@b.c");
    await props.onRequestEmailVerification("a@b.c");
    props.onDeviceNameChange("Desk");
    expect(app.signInAndSync).toHaveBeenCalledWith("a@b.c", " pw ");
    expect(app.signUpAndSync).toHaveBeenCalledWith("a@b.c", "password");
    expect(app.accountService.requestPasswordReset).toHaveBeenCalledWith("a@b.c");
    expect(app.accountService.requestEmailVerification).toHaveBeenCalledWith("a@b.c");
    expect(app.accountService.setDeviceName).toHaveBeenCalledWith("Desk");
  });

  it("passes a sign-in failure back to the panel, and reports a failed sign-out or revoke", async () => {
    const device = { id: "d2", name: "Phone", platform: "ios" };
    const app = shell({
      email: () => "me@b.c",
      deviceName: () => "Desk",
      devices: () => [device],
      signInAndSync: () => Promise.reject(new Error("Invalid email or password")),
      signOutAndStopSync: () => Promise.reject(new Error("The keychain is locked.")),
      revokeDevice: () => Promise.reject(new Error("Device not found")),
    });
    app.accountService.device = () => ({ deviceId: "d1" });
    const props = accountTabProps(app);
    expect([props.email(), props.deviceName(), props.devices(), props.currentDeviceId()]).toEqual(["me@b.c", "Desk", [device], "d1"]);
    await expect(props.onSignIn("me@b.c", "pw")).rejects.toThrow("Invalid email or password");
    props.onSignOut();
    props.onRevokeDevice(device);
    await vi.waitFor(() => expect(vi.mocked(app.setActionError).mock.calls).toEqual([["The keychain is locked."], ["Device not found"]]));
  });
});

describe("the Shortcuts tab's wiring", () => {
  it("leaves no rejection unhandled when adding or removing a pair fails to unregister a hot key", async () => {
    const unhandled: unknown[] = [];
    const keep = (reason: unknown) => void unhandled.push(reason);
    process.on("unhandledRejection", keep);
    const failing = async () => {
      throw new Error("Unregistering Control+Alt+KeyJ failed.");
    };
    const props = shortcutTabProps({ addPair: vi.fn(failing), removePair: vi.fn(failing) });
    props.onAddShortcut({ id: "x" } as ShortcutPair);
    props.onRemoveShortcut("x");
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", keep);
    expect(unhandled).toEqual([]);
  });
});
