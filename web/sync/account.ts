/**
 * The account service: the app's one point of contact with the user's
 * account at the sync service. It keeps the session token and this device's
 * credential in the keychain (nowhere else), signs in and out, registers the
 * device, and provides the remote-procedure client every other part uses.
 * Errors it passes on never carry a token, secret, proof or password.
 */
import { createSignal, type Accessor } from "solid-js";
import type { ApiClient, ApiClientOptions, Fetch } from "./api";
import type { AuthClient } from "./auth";
import { reconnectDelay, withoutSecrets } from "./errors";
import { CredentialStore, KeychainStore, type Invoke } from "./keychain";
import { checkApiOrigin } from "./origin";
import type { DeviceCredential } from "./records";

export const DEVICE_NAME_KEY = "tarnel.deviceName";
/** The name a device registers under until the user gives one, when the computer has no host name. */
export const DEFAULT_DEVICE_NAME = "This computer";
/** The platform this device registers as; other devices of the account show it. */
export const DEVICE_PLATFORM = "linux";

export const SIGN_IN_FAILED = "Sign-in failed";
export const NO_SESSION_TOKEN = "Sign-in succeeded but no session token was returned.";
export const ACCOUNT_CREATION_FAILED = "Account creation failed";

export type SignUpResult = "signed-in" | "verification-required";

export interface AccountService {
  /** The signed-in user's address; while set, the app treats the user as signed in. */
  email: Accessor<string | null>;
  deviceName: Accessor<string>;
  setDeviceName(name: string): void;
  /** The credential in use, or null. */
  device: Accessor<DeviceCredential | null>;
  /**
   * True while a session stored on this device waits for the service to
   * confirm it: the start found no network. The person still counts as
   * signed in (the address is not known until the service answers); the
   * check is repeated until it does, or until a sign-in or sign-out.
   */
  offline: Accessor<boolean>;
  api: ApiClient;
  /** Resolves with the start's session check; without a network, once the service has answered. */
  initialize(): Promise<void>;
  /** Settles when no check of the stored session is waiting for the service any more. */
  sessionChecked(): Promise<void>;
  signIn(email: string, password: string): Promise<void>;
  signUp(email: string, password: string): Promise<SignUpResult>;
  requestPasswordReset(email: string): Promise<void>;
  requestEmailVerification(email: string): Promise<void>;
  signOut(): Promise<void>;
  ensureDeviceRegistered(): Promise<DeviceCredential>;
}

/** The part of local storage the device name lives in. */
export interface NameStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface AccountServiceOptions {
  /** The shell's command bridge; loaded on first use. */
  invoke?: Invoke;
  storage?: KeychainStore;
  authClientFactory?: (baseUrl: string, tokenSource: () => Promise<string | null>, origin?: string, fetch?: Fetch) => AuthClient;
  apiClientFactory?: (options: ApiClientOptions) => ApiClient;
  fetch?: Fetch;
  /** Where "tarnel.deviceName" is kept; the web view's local storage by default. */
  localStorage?: NameStorage;
  /**
   * The computer's host name, the device's name until the person gives one
   * (every device called "This computer" could not be told apart in the
   * account's list); the shell's by default.
   */
  hostName?: () => Promise<string>;
  /** Test seams: the wait between checks of a session stored while offline, and its random source. */
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
}

function lazyShellInvoke(): Invoke {
  let loaded: Promise<Invoke> | undefined;
  return async (cmd, args) => {
    loaded ??= import("../platform/core").then((core) => core.invoke as Invoke);
    return (await loaded)(cmd, args);
  };
}

function defaultLocalStorage(): NameStorage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function storedDeviceName(storage: NameStorage | undefined): string | null {
  try {
    return storage?.getItem(DEVICE_NAME_KEY) ?? null;
  } catch {
    return null;
  }
}

const shellHostName = async () => (await import("../platform/app")).getHostName();

type AuthClientFactory = NonNullable<AccountServiceOptions["authClientFactory"]>;

/**
 * The service's clients' code (better-auth's and oRPC's) is loaded on the first request: a start without an
 * account runs none of it, nor does any start before its first request.
 */
function lazyAuthClient(create: () => Promise<AuthClient>): AuthClient {
  let client: Promise<AuthClient> | undefined;
  const loaded = () => (client ??= create());
  return {
    sessionEmail: async () => (await loaded()).sessionEmail(),
    signInEmail: async (body) => (await loaded()).signInEmail(body),
    signUpEmail: async (body) => (await loaded()).signUpEmail(body),
    signOut: async () => (await loaded()).signOut(),
  };
}

/**
 * An API client whose procedures are reached by the same paths as oRPC's and called once its code has loaded.
 * "then" is no procedure, so neither the client nor a part of it is taken for a promise.
 */
function lazyApiClient(create: () => Promise<ApiClient>): ApiClient {
  let client: Promise<ApiClient> | undefined;
  const at = (path: readonly string[]): unknown =>
    new Proxy(() => undefined, {
      get: (_target, key) => (typeof key === "string" && key !== "then" ? at([...path, key]) : undefined),
      apply: async (_target, _this, args: unknown[]) => {
        let procedure: unknown = await (client ??= create());
        for (const key of path) procedure = (procedure as Record<string, unknown>)[key];
        return (procedure as (...input: unknown[]) => unknown)(...args);
      },
    });
  return at([]) as ApiClient;
}

/** Runs an operation so that whatever it rejects with holds no secret. */
async function scrubbed<T>(operation: () => Promise<T>): Promise<T> {
  try {
    return await operation();
  } catch (error) {
    throw withoutSecrets(error);
  }
}

export function createAccountService(origin: string, options: AccountServiceOptions = {}): AccountService {
  const baseUrl = checkApiOrigin(origin);
  const send: Fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const keychain = options.storage ?? new KeychainStore(options.invoke ?? lazyShellInvoke());
  const credentials = new CredentialStore(keychain);
  const nameStorage = options.localStorage ?? defaultLocalStorage();

  const [email, setEmail] = createSignal<string | null>(null);
  const [device, setDevice] = createSignal<DeviceCredential | null>(null);
  const stored = storedDeviceName(nameStorage);
  const [deviceName, setDeviceNameSignal] = createSignal(stored ?? DEFAULT_DEVICE_NAME);
  let named = stored !== null;
  /** Asked once, when the name is first needed; until it answers the name is the default. */
  let hostNameAsked: Promise<void> | undefined;
  const askHostName = (): Promise<void> =>
    (hostNameAsked ??= (options.hostName ?? shellHostName)()
      .then((host) => {
        const name = typeof host === "string" ? host.trim() : "";
        if (name && !named) setDeviceNameSignal(() => name);
      })
      .catch(() => undefined));
  const [offline, setOffline] = createSignal(false);
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const random = options.random ?? Math.random;
  /** Raised by every start, sign-in and sign-out: a check of the stored session that began earlier changes nothing. */
  let generation = 0;
  let checked: Promise<void> = Promise.resolve();

  const tokenSource = () => credentials.getSession();
  const makeAuth = (factory: AuthClientFactory) => factory(baseUrl, tokenSource, undefined, send);
  const auth = options.authClientFactory
    ? makeAuth(options.authClientFactory)
    : lazyAuthClient(async () => makeAuth((await import("./auth")).createBearerAuthClient));
  const apiOptions: ApiClientOptions = {
    baseUrl,
    getSessionToken: tokenSource,
    getDeviceCredential: () => credentials.getDevice(),
    fetch: send,
  };
  const api = options.apiClientFactory
    ? options.apiClientFactory(apiOptions)
    : lazyApiClient(async () => (await import("./api")).createApiClient(apiOptions));

  async function ensureDeviceRegistered(): Promise<DeviceCredential> {
    const stored = await credentials.getDevice();
    if (stored) {
      setDevice(stored);
      return stored;
    }
    if (!named) await askHostName();
    const registered = await api.devices.register({ name: deviceName(), platform: DEVICE_PLATFORM });
    const credential = { deviceId: registered.deviceId, deviceSecret: registered.deviceSecret };
    await credentials.setDevice(credential);
    setDevice(credential);
    return credential;
  }

  /**
   * Asks the service about the stored session: no user forgets it, a user
   * signs in. False when the request could not be sent; the keychain then
   * stays as it is.
   */
  async function checkStoredSession(current: number): Promise<boolean> {
    let address: string | null;
    try {
      address = await auth.sessionEmail();
    } catch {
      return false;
    }
    if (current !== generation) return true;
    if (!address) {
      setOffline(false);
      await credentials.clearSession();
      await credentials.clearDevice();
      setDevice(null);
      return true;
    }
    setEmail(address);
    setOffline(false);
    await ensureDeviceRegistered();
    return true;
  }

  /** Repeats the check of a session stored while offline until the service answers it. */
  async function recheckWhenReachable(current: number): Promise<void> {
    for (let attempt = 0; current === generation; attempt += 1) {
      await sleep(reconnectDelay(attempt, random));
      if (current !== generation) return;
      try {
        if (!(await credentials.getSession())) {
          setOffline(false);
          return;
        }
        if (await checkStoredSession(current)) return;
      } catch {
        // Once the service has answered, a failed registration leaves the
        // person signed in without a device, as at any start; a keychain
        // failure before that is tried again.
        if (!offline()) return;
      }
    }
  }

  /** A sign-in or sign-out ends the wait for the service of a session stored earlier. */
  function supersedeStoredSession(): void {
    generation += 1;
    setOffline(false);
  }

  async function completeSignIn(address: string, token: string): Promise<void> {
    // Every sign-in registers this device anew; the old registration is left to the user.
    await credentials.clearDevice();
    setDevice(null);
    await credentials.setSession(token);
    setEmail(address);
    await ensureDeviceRegistered();
  }

  return {
    email,
    device,
    deviceName,
    api,
    setDeviceName(name) {
      named = true;
      setDeviceNameSignal(() => name);
      try {
        nameStorage?.setItem(DEVICE_NAME_KEY, name);
      } catch {
        // The name still holds for this run.
      }
    },
    ensureDeviceRegistered: () => scrubbed(ensureDeviceRegistered),

    offline,
    initialize: () =>
      scrubbed(async () => {
        const current = (generation += 1);
        const token = await credentials.getSession();
        if (!token) return;
        // Signed in: the account panel shows the name.
        if (!named) void askHostName();
        if (await checkStoredSession(current)) return;
        // No network: the stored session and device stay, and so does the
        // person's sign-in; the service is asked again until it answers.
        if (current !== generation) return;
        setDevice(await credentials.getDevice());
        setOffline(true);
        checked = recheckWhenReachable(current);
      }),
    sessionChecked: () => checked,

    signIn: (address, password) =>
      scrubbed(async () => {
        const answer = await auth.signInEmail({ email: address, password });
        if (!answer.ok || !answer.user) throw new Error(answer.message ?? SIGN_IN_FAILED);
        if (!answer.token) throw new Error(NO_SESSION_TOKEN);
        supersedeStoredSession();
        await completeSignIn(address, answer.token);
      }),

    signUp: (address, password) =>
      scrubbed(async () => {
        const answer = await auth.signUpEmail({ email: address, password, name: address });
        if (!answer.ok || !answer.user) throw new Error(answer.message ?? ACCOUNT_CREATION_FAILED);
        if (!answer.token) return "verification-required";
        supersedeStoredSession();
        await completeSignIn(address, answer.token);
        return "signed-in";
      }),

    requestPasswordReset: (address) =>
      scrubbed(async () => (await import("./auth")).postPasswordResetRequest(baseUrl, address, send)),

    requestEmailVerification: (address) =>
      scrubbed(async () => (await import("./auth")).postEmailVerificationRequest(baseUrl, address, send)),

    signOut: () =>
      scrubbed(async () => {
        supersedeStoredSession();
        const credential = device() ?? (await credentials.getDevice().catch(() => null));
        if (credential) await api.devices.revoke({ deviceId: credential.deviceId }).catch(() => undefined);
        await auth.signOut().catch(() => undefined);
        await credentials.clearSession();
        await credentials.clearDevice();
        setEmail(null);
        setDevice(null);
      }),
  };
}
