import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandIn, type StandIn } from "../../e2e/service/standin";
import { createAccountService, DEFAULT_DEVICE_NAME, DEVICE_NAME_KEY, type AccountServiceOptions } from "./account";
import { createApiClient, type Fetch } from "./api";
import { memoryKeychain, recordingFetch, type MemoryKeychain } from "./test-support";

let service: StandIn;
beforeAll(async () => {
  service = await startStandIn();
});
afterAll(() => service.close());

let counter = 0;
async function until(condition: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
const newAddress = () => `user${++counter}-${Date.now()}@example.test`;
const PASSWORD = "correct horse battery";

const SESSION = "app.tarnel/session.bearer";
const DEVICE_ID = "app.tarnel/device.id";
const DEVICE_SECRET = "app.tarnel/device.secret";

function nameStorage(initial?: string) {
  const values = new Map<string, string>(initial === undefined ? [] : [[DEVICE_NAME_KEY, initial]]);
  return { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
}

function account(keychain: MemoryKeychain = memoryKeychain(), options: AccountServiceOptions = {}) {
  const accountService = createAccountService(service.origin, {
    invoke: keychain.invoke,
    localStorage: nameStorage(),
    ...options,
  });
  return { accountService, keychain };
}

async function signedUp(options: AccountServiceOptions = {}) {
  const address = newAddress();
  const { accountService, keychain } = account(memoryKeychain(), options);
  expect(await accountService.signUp(address, PASSWORD)).toBe("signed-in");
  return { accountService, keychain, address };
}

describe("signing up and in", () => {
  it("signs up, stores the session and a registered device in the keychain", async () => {
    const { accountService, keychain, address } = await signedUp({ localStorage: nameStorage("Desk") });
    expect(accountService.email()).toBe(address);
    const device = accountService.device();
    expect(device?.deviceId).toBeTruthy();
    expect([...keychain.items.keys()].sort()).toEqual([DEVICE_ID, DEVICE_SECRET, SESSION]);
    expect(keychain.items.get(DEVICE_SECRET)).toBe(device?.deviceSecret);
    const devices = await accountService.api.devices.list();
    expect(devices).toEqual([expect.objectContaining({ id: device?.deviceId, name: "Desk", platform: "linux" })]);
  });

  it("refuses a second account for the same address and a short password", async () => {
    const { address } = await signedUp();
    await expect(account().accountService.signUp(address, PASSWORD)).rejects.toThrow(/^User already exists/);
    await expect(account().accountService.signUp(newAddress(), "short")).rejects.toThrow(/password/i);
  });

  it("passes on the refusal of an address that is not invited", async () => {
    service.controls.setInviteList(["someone-else@example.test"]);
    try {
      await expect(account().accountService.signUp(newAddress(), PASSWORD)).rejects.toThrow(
        "Sign-up is not available for this email",
      );
    } finally {
      service.controls.setInviteList(null);
    }
  });

  it("rejects a wrong password with the service's text and stores nothing", async () => {
    const { address } = await signedUp();
    const { accountService, keychain } = account();
    await expect(accountService.signIn(address, "wrong password!")).rejects.toThrow("Invalid email or password");
    expect(keychain.items.size).toBe(0);
    expect(accountService.email()).toBeNull();
  });

  it("registers a new device at every sign-in; sign-out revokes the one in use", async () => {
    const { accountService: first, address } = await signedUp();
    const firstDevice = first.device()?.deviceId;
    await first.signOut();
    expect(first.email()).toBeNull();
    expect(first.device()).toBeNull();

    const { accountService: second, keychain } = account();
    await second.signIn(address, PASSWORD);
    const secondDevice = second.device()?.deviceId;
    expect(secondDevice).not.toBe(firstDevice);
    const devices = await second.api.devices.list();
    expect(devices.find((d) => d.id === firstDevice)?.revokedAt).toEqual(expect.any(Number));
    expect(devices.find((d) => d.id === secondDevice)?.revokedAt).toBeUndefined();
    await second.signOut();
    expect(keychain.items.size).toBe(0);
  });

  it("keeps the session when registering the device fails, with the device left null", async () => {
    const { address } = await signedUp();
    const { accountService, keychain } = account(memoryKeychain(), {
      fetch: (input, init) =>
        String(input instanceof Request ? input.url : input).endsWith("/devices/register")
          ? Promise.reject(new TypeError("registration refused"))
          : globalThis.fetch(input, init),
    });
    await expect(accountService.signIn(address, PASSWORD)).rejects.toThrow("registration refused");
    expect(accountService.email()).toBe(address);
    expect(accountService.device()).toBeNull();
    expect([...keychain.items.keys()]).toEqual([SESSION]);
  });

  it.each([
    ["an empty stored name", "", async () => "workstation", ""],
    ["a stored name", "Desk", async () => "workstation", "Desk"],
    ["no stored name", undefined, async () => " workstation\n", "workstation"],
    ["no stored name and no host name", undefined, async () => "", DEFAULT_DEVICE_NAME],
    ["no stored name and a failing host name", undefined, () => Promise.reject(new Error("no shell")), DEFAULT_DEVICE_NAME],
  ])("registers under %s as %j, as a Linux device", async (_label, stored, hostName, expected) => {
    const { accountService } = await signedUp({ localStorage: nameStorage(stored), hostName });
    const [device] = await accountService.api.devices.list();
    expect(device).toMatchObject({ name: expected, platform: "linux" });
    expect(accountService.deviceName()).toBe(expected);
  });
});

describe("start-up", () => {
  it("signs in silently with a stored session and keeps the stored device", async () => {
    const { keychain, address, accountService: before } = await signedUp();
    const { accountService } = account(keychain);
    await accountService.initialize();
    expect(accountService.email()).toBe(address);
    expect(accountService.device()).toEqual(before.device());
  });

  it("registers anew when only one of the device items is stored", async () => {
    const { keychain } = await signedUp();
    keychain.items.delete(DEVICE_SECRET);
    const oldId = keychain.items.get(DEVICE_ID);
    const { accountService } = account(keychain);
    await accountService.initialize();
    expect(accountService.device()?.deviceId).not.toBe(oldId);
    expect(keychain.items.get(DEVICE_ID)).toBe(accountService.device()?.deviceId);
    expect(keychain.items.get(DEVICE_SECRET)).toBe(accountService.device()?.deviceSecret);
  });

  it("forgets a session the service no longer knows, without revoking the device", async () => {
    const { keychain, accountService: before, address } = await signedUp();
    const second = account();
    await second.accountService.signIn(address, PASSWORD);
    const otherSession = second.keychain.items.get(SESSION) ?? null;
    keychain.items.set(SESSION, "not-a-session");
    const { accountService } = account(keychain);
    await accountService.initialize();
    expect(accountService.email()).toBeNull();
    expect(accountService.device()).toBeNull();
    expect(keychain.items.size).toBe(0);
    // The device stays registered: listed through another session of the account, not revoked.
    const other = createApiClient({ baseUrl: service.origin, getSessionToken: async () => otherSession });
    const devices = await other.devices.list();
    expect(devices.find((d) => d.id === before.device()?.deviceId)?.revokedAt).toBeUndefined();
  });

  describe("a start without a network", () => {
    /** The web view's fetch while the network is down: nothing reaches the service until `up`. */
    function network() {
      let down = true;
      const attempts: string[] = [];
      const fetch: Fetch = async (input, init) => {
        attempts.push(String(input instanceof Request ? input.url : input));
        if (down) throw new TypeError("Load failed");
        return globalThis.fetch(input, init);
      };
      return { fetch, attempts, up: () => void (down = false) };
    }
    const quick = { sleep: () => new Promise<void>((resolve) => setTimeout(resolve, 1)), random: () => 1 };

    it("stays signed in with the keychain untouched, and completes the sign-in once the service answers", async () => {
      const { keychain, accountService: before, address } = await signedUp();
      const items = new Map(keychain.items);
      const net = network();
      const { accountService } = account(keychain, { fetch: net.fetch, ...quick });
      await accountService.initialize();
      expect(accountService.offline()).toBe(true);
      expect(accountService.email()).toBeNull();
      expect(accountService.device()).toEqual(before.device());
      expect(keychain.items).toEqual(items);
      await until(() => net.attempts.length >= 3, "the service to be asked again");
      expect(accountService.offline()).toBe(true);

      net.up();
      await accountService.sessionChecked();
      expect(accountService.offline()).toBe(false);
      expect(accountService.email()).toBe(address);
      // The device registered before is the one in use: nothing registers anew.
      expect(accountService.device()).toEqual(before.device());
      expect(keychain.items).toEqual(items);
    });

    it("forgets a stored session the service no longer knows once it answers", async () => {
      const { keychain } = await signedUp();
      keychain.items.set(SESSION, "not-a-session");
      const net = network();
      const { accountService } = account(keychain, { fetch: net.fetch, ...quick });
      await accountService.initialize();
      expect(accountService.offline()).toBe(true);
      net.up();
      await accountService.sessionChecked();
      expect(accountService.offline()).toBe(false);
      expect(accountService.email()).toBeNull();
      expect(keychain.items.size).toBe(0);
    });

    it("signs out while waiting: the keychain is emptied and the answer that comes later signs nobody in", async () => {
      const { keychain } = await signedUp();
      const net = network();
      const { accountService } = account(keychain, { fetch: net.fetch, ...quick });
      await accountService.initialize();
      await accountService.signOut();
      expect(accountService.offline()).toBe(false);
      expect(keychain.items.size).toBe(0);
      net.up();
      await accountService.sessionChecked();
      expect(accountService.email()).toBeNull();
      expect(keychain.items.size).toBe(0);
    });
  });

  it("does nothing without a stored session", async () => {
    const { accountService, keychain } = account();
    await accountService.initialize();
    expect(keychain.commands).toEqual(["keychain_get"]);
  });
});

describe("remote procedures", () => {
  it("sends no authorization or device headers while signed out", async () => {
    const { fetch, sent } = recordingFetch();
    const { accountService } = account(memoryKeychain(), { fetch });
    await expect(accountService.api.workspaces.list()).rejects.toMatchObject({ code: "UNAUTHORIZED", status: 401 });
    const request = sent.find((r) => r.url.endsWith("/api/rpc/workspaces/list"));
    expect(request?.headers.get("authorization")).toBeNull();
    expect(request?.headers.get("x-tarnel-device-id")).toBeNull();
    expect(request?.headers.get("x-tarnel-device-proof")).toBeNull();
  });

  it("reads the headers from the keychain for every request", async () => {
    const { fetch, sent } = recordingFetch();
    const { accountService, keychain } = await signedUp({ fetch });
    await accountService.api.workspaces.list();
    const last = sent.at(-1);
    expect(last?.url).toBe(`${service.origin}/api/rpc/workspaces/list`);
    expect(last?.headers.get("authorization")).toBe(`Bearer ${keychain.items.get(SESSION)}`);
    expect(last?.headers.get("x-tarnel-device-id")).toBe(keychain.items.get(DEVICE_ID));
    expect(last?.headers.get("x-tarnel-device-proof")).toBe(keychain.items.get(DEVICE_SECRET));
  });

  it("creates, lists, renames and deletes workspaces; only the owner changes one", async () => {
    const { accountService: owner } = await signedUp();
    const { accountService: other, address: otherAddress } = await signedUp();
    const created = await owner.api.workspaces.create({ name: "Notes" });
    expect(created).toMatchObject({ name: "Notes", role: "owner", indexDocUrl: expect.stringMatching(/^automerge:/) });
    expect(await owner.api.workspaces.list()).toEqual([created]);
    expect(await other.api.workspaces.list()).toEqual([]);

    await expect(other.api.workspaces.rename({ id: created.id, name: "Mine" })).rejects.toMatchObject({ code: "FORBIDDEN" });
    service.controls.addMember(created.id, otherAddress);
    expect(await other.api.workspaces.list()).toEqual([{ ...created, role: "member" }]);
    await expect(other.api.workspaces.delete({ id: created.id })).rejects.toMatchObject({ code: "FORBIDDEN" });

    expect(await owner.api.workspaces.rename({ id: created.id, name: "Journal" })).toEqual({ ...created, name: "Journal" });
    await owner.api.workspaces.delete({ id: created.id });
    expect(await owner.api.workspaces.list()).toEqual([]);
    await expect(owner.api.workspaces.rename({ id: created.id, name: "x" })).rejects.toMatchObject({ code: "NOT_FOUND" });
  });
});

describe("password reset and verification mail", () => {
  it("sends the reset request with the service's reset page as the target", async () => {
    const { address } = await signedUp();
    await account().accountService.requestPasswordReset(address);
    const mail = service.controls.outbox.find((m) => m.to === address && m.kind === "password-reset");
    expect(mail?.url).toContain(encodeURIComponent(`${service.origin}/auth/reset-password`));
    const page = await fetch(`${service.origin}/auth/reset-password`);
    expect(page.status).toBe(200);
  });

  it("passes the service's message on, or its own text", async () => {
    const failing = async () => new Response("not json", { status: 500 });
    const { accountService } = account(memoryKeychain(), { fetch: failing });
    await expect(accountService.requestPasswordReset("a@example.test")).rejects.toThrow("Password reset request failed");
    await expect(accountService.requestEmailVerification("a@example.test")).rejects.toThrow("Verification email request failed");
    await expect(accountService.signIn("a@example.test", PASSWORD)).rejects.toThrow("Sign-in failed");
    await expect(accountService.signUp("a@example.test", PASSWORD)).rejects.toThrow("Account creation failed");
  });

  // A captive portal or a proxy's page answers 200 to anything: no account was made and nobody signed in.
  it.each([
    ["a web page", () => new Response("<html>Sign in to the hotel network</html>", { headers: { "content-type": "text/html" } })],
    ["JSON of another shape", () => Response.json({ ok: true })],
    ["a user that is not one", () => Response.json({ token: null, user: "me" })],
  ])("takes a successful answer that is %s for a failure", async (_kind, answer) => {
    const { accountService, keychain } = account(memoryKeychain(), { fetch: async () => answer() });
    await expect(accountService.signUp("a@example.test", PASSWORD)).rejects.toThrow("Account creation failed");
    await expect(accountService.signIn("a@example.test", PASSWORD)).rejects.toThrow("Sign-in failed");
    expect(keychain.items.size).toBe(0);
    expect(accountService.email()).toBeNull();
  });

  it("reports a sign-in answer without a session token", async () => {
    const noToken = async () => Response.json({ token: null, user: { email: "a@example.test" } });
    const { accountService, keychain } = account(memoryKeychain(), { fetch: noToken });
    await expect(accountService.signIn("a@example.test", PASSWORD)).rejects.toThrow(
      "Sign-in succeeded but no session token was returned.",
    );
    expect(keychain.items.size).toBe(0);
  });
});

describe("the keychain", () => {
  it("rejects with the shell's text and never falls back to the development credentials file", async () => {
    const keychain = memoryKeychain();
    keychain.failWith = "Couldn't access platform secure storage: locked";
    const { accountService } = account(keychain);
    await expect(accountService.initialize()).rejects.toThrow("Couldn't access platform secure storage: locked");
    await expect(accountService.signOut()).rejects.toThrow("Couldn't access platform secure storage: locked");
    expect(keychain.commands.every((cmd) => cmd.startsWith("keychain_"))).toBe(true);
  });

  it("keeps email and device when sign-out cannot clear the keychain", async () => {
    const { accountService, keychain, address } = await signedUp();
    keychain.failWith = "Platform secure storage failure: denied";
    await expect(accountService.signOut()).rejects.toThrow("Platform secure storage failure: denied");
    expect(accountService.email()).toBe(address);
    expect(accountService.device()).not.toBeNull();
  });
});
