/**
 * The settings screen as the application shell mounts it: each prop read
 * from the shell's services and state, each callback one of their
 * operations.
 */
import type { AppShell } from "./app-shell";
import type { ShortcutPair } from "../shortcuts";
import { libraryTabProps } from "./library-tab-wiring";
import { SettingsScreen, type SettingsDevice, shortcutKit } from "../settings";

/** The shell's account operations and state the Account tab reads and calls. */
export interface AccountOperations {
  signInAndSync(email: string, password: string): Promise<void>;
  signUpAndSync(email: string, password: string): Promise<"signed-in" | "verification-required">;
  signOutAndStopSync(): Promise<void>;
  revokeDevice(device: SettingsDevice): Promise<void>;
  devices(): readonly SettingsDevice[];
  /** The signed-in address; the account service's null means signed out. */
  email(): string | null | undefined;
  /** Signed in on this device, the service not reached yet. */
  accountOffline?(): boolean;
  deviceName(): string;
  accountService: {
    requestPasswordReset(email: string): Promise<void>;
    requestEmailVerification(email: string): Promise<void>;
    setDeviceName(name: string): void;
    device(): { deviceId: string } | null;
  };
  setActionError(message: string | undefined): void;
}

/**
 * The Shortcuts tab's add and remove. Their failures (a hot key the system
 * would not let go) are not the person's to act on and are not reported; they
 * must not surface as a rejection nobody handles either.
 */
export function shortcutTabProps(shortcuts: { addPair(pair: ShortcutPair): Promise<void>; removePair(id: string): Promise<void> }) {
  return {
    onAddShortcut: (pair: ShortcutPair) => void shortcuts.addPair(pair).catch(() => undefined),
    onRemoveShortcut: (id: string) => void shortcuts.removePair(id).catch(() => undefined),
  };
}

/** The Account tab's props from the shell's account operations. */
export function accountTabProps(app: AccountOperations) {
  const service = app.accountService;
  const report = (failure: unknown) => app.setActionError(failure instanceof Error ? failure.message : String(failure));
  return {
    email: () => app.email() ?? undefined,
    offline: () => app.accountOffline?.() ?? false,
    deviceName: () => app.deviceName(),
    onSignIn: (email: string, password: string) => app.signInAndSync(email, password),
    onSignUp: (email: string, password: string) => app.signUpAndSync(email, password),
    onRequestPasswordReset: (email: string) => service.requestPasswordReset(email),
    onRequestEmailVerification: (email: string) => service.requestEmailVerification(email),
    onSignOut: () => void app.signOutAndStopSync().catch(report),
    onDeviceNameChange: (name: string) => service.setDeviceName(name),
    devices: () => app.devices(),
    currentDeviceId: () => service.device()?.deviceId,
    onRevokeDevice: (device: SettingsDevice) => void app.revokeDevice(device).catch(report),
  };
}

export function AppSettingsScreen(props: { app: AppShell }) {
  const { app } = props;
  const appearance = app.appearanceState;
  const preferences = app.editorPreferences;
  const store = app.libraryStore;
  const account = accountTabProps(app);
  const library = libraryTabProps(app);
  return (
    <SettingsScreen
      tab={app.settingsTab()}
      onTabChange={app.setSettingsTab}
      onClose={app.closeSettings}
      theme={appearance.theme()}
      resolvedScheme={appearance.resolvedScheme()}
      onThemeChange={appearance.setTheme}
      schemePref={appearance.schemePref()}
      onSchemePrefChange={appearance.setSchemePref}
      textSize={preferences.textSize()}
      onTextSizeChange={preferences.setTextSize}
      spellcheck={preferences.spellcheck()}
      onSpellcheckChange={preferences.setSpellcheck}
      dateShortcutMode={preferences.dateShortcutMode()}
      onDateShortcutModeChange={(mode) => {
        preferences.setDateShortcutMode(mode);
        preferences.markDateShortcutHintSeen();
      }}
      email={account.email()}
      offline={account.offline()}
      deviceName={account.deviceName()}
      onSignIn={account.onSignIn}
      onSignUp={account.onSignUp}
      onRequestPasswordReset={account.onRequestPasswordReset}
      onRequestEmailVerification={account.onRequestEmailVerification}
      onSignOut={account.onSignOut}
      onDeviceNameChange={account.onDeviceNameChange}
      devices={account.devices()}
      currentDeviceId={account.currentDeviceId()}
      onRevokeDevice={account.onRevokeDevice}
      library={library}
      shortcutKit={shortcutKit}
      shortcutLibrary={store}
      shortcutPairs={app.globalShortcuts.pairs()}
      shortcutErrors={app.globalShortcuts.errors()}
      {...shortcutTabProps(app.globalShortcuts)}
      autoUpdateCheck={preferences.autoUpdateCheck()}
      onAutoUpdateCheckChange={preferences.setAutoUpdateCheck}
      appVersion={app.appVersion()}
      update={app.updateControls()}
      actionError={app.shownActionError()}
    />
  );
}
