// The settings screen open on its Account tab, on the product's style
// sheet, with an account the test drives: every callback is logged in
// `__calls`, and each request waits until the test settles it with
// `__settle(answer)` or `__fail(message)`. `__account` sets what the shell
// would show (address, device name, devices). The query picks the scheme
// (`scheme=dark`).
import "../../../web/ui/design-system.css";
import { createSignal } from "solid-js";
import { render } from "solid-js/web";
import { applyDocumentTheme, createI18n, I18nProvider, localeBackend } from "../../../web/ui";
import {
  SettingsScreen,
  type SettingsDevice,
  type SettingsScreenProps,
  type ShortcutKit,
} from "../../../web/app/settings";

interface AccountState {
  email?: string;
  deviceName?: string;
  devices?: SettingsDevice[];
  currentDeviceId?: string;
}

declare global {
  interface Window {
    __ready: boolean;
    __calls: unknown[][];
    __settle: (answer?: unknown) => void;
    __fail: (message: string) => void;
    __account: (state: AccountState) => void;
  }
}

const params = new URLSearchParams(location.search);
applyDocumentTheme("editorial", params.get("scheme") === "dark" ? "dark" : "light");

const [account, setAccount] = createSignal<AccountState>({ deviceName: "This computer", devices: [] });
window.__account = (state) => setAccount((current) => ({ ...current, ...state }));
window.__calls = [];

/** The running request's ends, oldest first. */
const waiting: { resolve: (answer: unknown) => void; reject: (error: Error) => void }[] = [];
window.__settle = (answer) => waiting.shift()?.resolve(answer);
window.__fail = (message) => waiting.shift()?.reject(new Error(message));

const call =
  (name: string) =>
  (...args: unknown[]): Promise<never> => {
    window.__calls.push([name, ...args]);
    return new Promise((resolve, reject) => waiting.push({ resolve: resolve as (answer: unknown) => void, reject }));
  };
const record =
  (name: string) =>
  (...args: unknown[]) =>
    void window.__calls.push([name, ...args]);

const unused = () => {
  throw new Error("not on the Account tab");
};

function Fixture() {
  const props = {
    tab: "account",
    onTabChange: record("tab"),
    onClose: record("close"),
    theme: "editorial",
    resolvedScheme: "light",
    onThemeChange: unused,
    schemePref: "light",
    onSchemePrefChange: unused,
    textSize: "m",
    onTextSizeChange: unused,
    spellcheck: true,
    onSpellcheckChange: unused,
    dateShortcutMode: "plain",
    onDateShortcutModeChange: unused,
    get email() {
      return account().email;
    },
    get deviceName() {
      return account().deviceName ?? "";
    },
    onSignIn: call("signIn"),
    onSignUp: call("signUp"),
    onRequestPasswordReset: call("reset"),
    onRequestEmailVerification: call("resend"),
    onSignOut: record("signOut"),
    onDeviceNameChange: (name: string) => {
      record("deviceName")(name);
      setAccount((current) => ({ ...current, deviceName: name }));
    },
    get devices() {
      return account().devices ?? [];
    },
    get currentDeviceId() {
      return account().currentDeviceId;
    },
    onRevokeDevice: (device: SettingsDevice) => record("revoke")(device.id),
    library: {} as SettingsScreenProps["library"],
    shortcutKit: {} as ShortcutKit,
    shortcutLibrary: { sources: () => [], notesFor: () => [] },
    shortcutPairs: [],
    shortcutErrors: new Map(),
    onAddShortcut: unused,
    onRemoveShortcut: unused,
    autoUpdateCheck: true,
    onAutoUpdateCheckChange: unused,
    appVersion: "",
    update: { state: { status: "idle" }, onCheck: unused, onInstall: unused, onRetry: unused, onDismiss: unused },
  } satisfies SettingsScreenProps;
  return <SettingsScreen {...props} />;
}

const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });
render(
  () => (
    <I18nProvider i18n={i18n}>
      <Fixture />
    </I18nProvider>
  ),
  document.getElementById("root")!,
);
window.__ready = true;
