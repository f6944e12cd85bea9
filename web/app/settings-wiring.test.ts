// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { accountTabProps } from "./settings-wiring";

describe("the Account tab's wiring", () => {
  it("stays signed out while the shell offers no account operations", async () => {
    const props = accountTabProps({ accountService: { email: () => undefined }, setActionError: vi.fn() });
    expect([props.email(), props.deviceName(), props.devices(), props.currentDeviceId()]).toEqual([undefined, "", [], undefined]);
    await expect(props.onSignIn("a@b.c", "pw")).rejects.toThrow("Accounts are not available in this build.");
    await expect(props.onRequestPasswordReset("a@b.c")).rejects.toThrow();
    props.onSignOut();
    props.onDeviceNameChange("Desk");
  });

  it("passes the shell's operations on and reports a failed sign-out or revoke", async () => {
    const setActionError = vi.fn();
    const device = { id: "d2", name: "Phone", platform: "ios" };
    const props = accountTabProps({
      email: () => null,
      deviceName: () => "Desk",
      devices: () => [device],
      signOutAndStopSync: () => Promise.reject(new Error("The keychain is locked.")),
      revokeDevice: () => Promise.reject(new Error("Device not found")),
      accountService: { email: () => "ignored@b.c", device: () => ({ deviceId: "d1" }) },
      setActionError,
    });
    // The service's null means signed out.
    expect([props.email(), props.deviceName(), props.devices(), props.currentDeviceId()]).toEqual([undefined, "Desk", [device], "d1"]);
    props.onSignOut();
    props.onRevokeDevice(device);
    await vi.waitFor(() => expect(setActionError.mock.calls).toEqual([["The keychain is locked."], ["Device not found"]]));
  });
});
