/**
 * The account's secrets in the system keychain, reached only through the
 * shell's keychain commands. There is no other store: when the keychain
 * fails, the operation fails.
 */
import { asError } from "../library/file-adapter";
import type { DeviceCredential } from "./records";

export const KEYCHAIN_SERVICE = "app.tarnel";
export const SESSION_ACCOUNT = "session.bearer";
export const DEVICE_ID_ACCOUNT = "device.id";
export const DEVICE_SECRET_ACCOUNT = "device.secret";

/** The shell's command bridge: resolves with the result, rejects with the shell's error text. */
export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/** Generic-password items of one keychain service. */
export class KeychainStore {
  constructor(
    private readonly invoke: Invoke,
    readonly service: string = KEYCHAIN_SERVICE,
  ) {}

  /** The stored text, or null when there is none (any other answer counts as none). */
  async get(account: string): Promise<string | null> {
    const result = await this.call("keychain_get", { service: this.service, account });
    return typeof result === "string" ? result : null;
  }

  async set(account: string, secret: string): Promise<void> {
    await this.call("keychain_set", { service: this.service, account, secret });
  }

  async delete(account: string): Promise<void> {
    await this.call("keychain_delete", { service: this.service, account });
  }

  private async call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    try {
      return await this.invoke(cmd, args);
    } catch (error) {
      throw asError(error);
    }
  }
}

/** The session token and the device credential on top of the keychain. */
export class CredentialStore {
  constructor(private readonly keychain: KeychainStore) {}

  getSession(): Promise<string | null> {
    return this.keychain.get(SESSION_ACCOUNT);
  }

  setSession(token: string): Promise<void> {
    return this.keychain.set(SESSION_ACCOUNT, token);
  }

  clearSession(): Promise<void> {
    return this.keychain.delete(SESSION_ACCOUNT);
  }

  /** Present only when both items exist and are non-empty. */
  async getDevice(): Promise<DeviceCredential | null> {
    const [deviceId, deviceSecret] = await Promise.all([
      this.keychain.get(DEVICE_ID_ACCOUNT),
      this.keychain.get(DEVICE_SECRET_ACCOUNT),
    ]);
    return deviceId && deviceSecret ? { deviceId, deviceSecret } : null;
  }

  async setDevice(credential: DeviceCredential): Promise<void> {
    await this.keychain.set(DEVICE_ID_ACCOUNT, credential.deviceId);
    await this.keychain.set(DEVICE_SECRET_ACCOUNT, credential.deviceSecret);
  }

  async clearDevice(): Promise<void> {
    await Promise.all([this.keychain.delete(DEVICE_ID_ACCOUNT), this.keychain.delete(DEVICE_SECRET_ACCOUNT)]);
  }
}
