/**
 * The settings screen as the application shell mounts it: each prop read
 * from the shell's services and state, each callback one of their
 * operations.
 */
import type { AppShell } from "./app";
import { libraryTabProps } from "./settings-library-wiring";
import { SettingsScreen } from "./settings-screen";
import { shortcutKit } from "./settings-shortcuts";

const notYet = async () => {
  throw new Error("Accounts are not available in this build.");
};

export function AppSettingsScreen(props: { app: AppShell }) {
  const { app } = props;
  const appearance = app.appearanceState;
  const preferences = app.editorPreferences;
  const store = app.libraryStore;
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
      email={app.accountService.email()}
      deviceName=""
      onSignIn={notYet}
      onSignUp={notYet}
      onRequestPasswordReset={notYet}
      onRequestEmailVerification={notYet}
      onSignOut={() => undefined}
      onDeviceNameChange={() => undefined}
      devices={[]}
      currentDeviceId={undefined}
      onRevokeDevice={() => undefined}
      library={library}
      shortcutKit={shortcutKit}
      shortcutLibrary={store}
      shortcutPairs={app.globalShortcuts.pairs()}
      shortcutErrors={app.globalShortcuts.errors()}
      onAddShortcut={(pair) => void app.globalShortcuts.addPair(pair)}
      onRemoveShortcut={(id) => void app.globalShortcuts.removePair(id)}
      autoUpdateCheck={preferences.autoUpdateCheck()}
      onAutoUpdateCheckChange={preferences.setAutoUpdateCheck}
      appVersion={app.appVersion()}
      update={app.updateControls()}
    />
  );
}
