import { describe, expect, it, vi } from "vitest";
import type { ResourceKey } from "i18next";
import common from "../locales/en/common.json";
import desktop from "../locales/en/desktop.json";
import { createI18n, createLocaleBackend, localeBackend, localeModules, type LocaleLoader } from "./i18n";

type Namespace = "common" | "desktop";

// Texts the interface shows exactly as written.
const literalTexts: Record<Namespace, Record<string, string>> = {
  common: {
    "fileTree.actionsFor": "Actions for {{name}}",
    "shortcut.title": "Find note moved",
    "shortcut.description": "Looking for Find note? Press {{combo}}",
    "status.words": "{{count}} words",
    "status.synced": "● Synced",
    "status.syncing": "◍ Syncing…",
    "status.connecting": "◍ Connecting…",
    "status.offline": "○ Offline",
    "status.error": "△ Sync error",
    "switcher.label": "Find note",
    "switcher.placeholder": "Search notes",
    "switcher.empty": "No matching notes.",
    "sidebar.close": "Close library",
    "sidebar.sources": "Library sources",
    "sidebar.search": "Search notes",
    "sidebar.deleted": "Recently deleted",
    "sidebar.empty": "Nothing here yet. Add a folder or file, or drop them onto the window.",
    "sidebar.signInTitle": "Sign in to Tarnel",
    "versionHistory.title": "Version history",
    "versionHistory.menu": "Version history…",
    "versionHistory.close": "Close version history",
    "versionHistory.loading": "Loading versions…",
    "versionHistory.empty": "No versions yet.",
    "versionHistory.listError": "Couldn’t load version history.",
    "versionHistory.sizeKb": "{{count}} KB",
    "versionHistory.select": "Select a version to preview it.",
    "versionHistory.loadingPreview": "Loading preview…",
    "versionHistory.previewError": "Couldn’t load this version.",
    "versionHistory.previewTooLarge": "This version is too large to preview or restore in Tarnel.",
    "versionHistory.restore": "Restore this version",
    "versionHistory.restoreError": "Couldn’t restore this version. Your note was not changed. Check that the folder is available, then try again.",
    "versionHistory.confirm": "Restore this version? Your current note will be saved in version history first.",
    "appearance.label": "Appearance",
    "appearance.quietThought": "A quiet thought",
    "topbar.noNote": "No note open",
    "topbar.rename": "Rename note",
    "topbar.pinned": "Pinned file",
    "topbar.moreActions": "More document actions",
    "auth.emailRequired": "Enter your email.",
    "auth.emailInvalid": "Enter a valid email address.",
    "auth.passwordRequired": "Enter your password.",
    "auth.passwordShort": "Use at least 8 characters.",
    "auth.passwordHint": "At least 8 characters",
    "auth.confirmRequired": "Confirm your password.",
    "auth.passwordMismatch": "Passwords do not match.",
    "auth.signingIn": "Signing in…",
    "auth.signInFailed": "Could not sign in. Try again.",
    "auth.signInTitle": "Sync your notes",
    "auth.signInDescription": "Sign in to open your synced workspaces on this computer.",
    "auth.invalidCredentials": "That email or password wasn’t right.",
    "auth.creatingAccount": "Creating account…",
    "auth.createTitle": "Create your Tarnel account",
    "auth.createDescription": "Sync selected folders across your Tarnel devices.",
    "auth.createFailed": "Could not create your account. Try again.",
    "auth.inviteOnly": "Account creation is currently by invitation. Use the email address that was invited.",
    "auth.inviteRequired": "This email has not been invited to Tarnel yet.",
    "auth.accountExists": "An account already exists for this email. Sign in instead.",
    "auth.forgotPassword": "Forgot password?",
    "auth.resetTitle": "Reset your password",
    "auth.resetDescription": "We’ll email you a secure link to choose a new password in your browser.",
    "auth.sendReset": "Send reset link",
    "auth.sendingReset": "Sending…",
    "auth.resetSent": "If a Tarnel account exists for {{email}}, a reset link is on its way.",
    "auth.resetFailed": "Could not send the reset email. Try again.",
    "auth.verificationTitle": "Check your email",
    "auth.verificationDescription": "We sent a verification link to {{email}}. Open it, then return here.",
    "auth.completeVerification": "I’ve verified my email",
    "auth.checkingVerification": "Checking verification…",
    "auth.resendVerification": "Resend verification email",
    "auth.resendingVerification": "Resending verification…",
    "auth.verificationResent": "If {{email}} still needs verification, a new link is on its way.",
    "auth.verificationPending": "We still can’t confirm this email. Wait a moment or resend the link.",
    "auth.verificationFailed": "Could not check email verification. Try again.",
    "auth.differentEmail": "Use a different email",
    "auth.networkFailed": "Couldn’t reach Tarnel. Check your connection and try again.",
    "auth.rateLimited": "Too many attempts. Wait a moment and try again.",
    "auth.signedInTitle": "Signed in",
    "auth.signedInDescription": "Sync is ready for the folders you connect on this computer.",
    "auth.device": "Device name",
    "actions.reveal": "Show in Files",
    "actions.saving": "Saving…",
    "actions.ok": "OK",
    "source.syncStatus": "Sync status: {{status}}",
    "source.syncDetails": "Sync details for {{name}}",
    "source.workspaceId": "Workspace ID",
    "source.missing": "Not found on disk",
    "source.retry": "Retry loading this source",
    "source.newNoteIn": "New note in {{name}}",
    "source.empty": "No Markdown files",
    "source.waitingForNotes": "Getting this workspace’s notes…",
    "source.loading": "Loading…",
    "source.upToDate": "Up to date on this computer · {{time}}",
    "source.connecting": "Connecting…",
    "source.waitingForCloud": "Waiting for cloud confirmation…",
  },
  desktop: {
    "update.available": "Tarnel {{version}} is available",
    "update.downloadRestart": "Download and Restart",
    "update.downloading": "Downloading update… {{progress}}",
    "update.preparing": "Preparing to restart…",
    "update.restarting": "Restarting Tarnel…",
    "update.failed": "Update failed",
    "settings.title": "Settings",
    "settings.syncHistory.title": "History ({{count}})",
    "settings.syncHistory.recovered": "Connection recovered",
    "settings.syncHistory.clear": "Clear history",
    "onboarding.welcome": "Welcome to Tarnel",
    "onboarding.title": "Make your writing space yours.",
    "onboarding.body": "Choose a starting point. You can change the theme and appearance anytime in Settings.",
    "app.status.recovery": "Recovery available",
    "app.status.syncedFilesEdited": "Synced · Files edited",
    "app.dropPrompt": "Drop Markdown files or folders to add them",
    "app.newNoteChooser": "Choose where to save this note",
    "app.conflict.externalChange": "This file changed outside Tarnel.",
    "app.conflict.recovered": "Recovered unsaved changes.",
    "app.conflict.recoveredFileChanged": "Recovered unsaved changes. The file has changed since they were made.",
    "app.conflict.restoredOverNewer":
      "Restored the recovered changes. The file still has its newer text: Reload to go back to it, or Keep mine to save the restored changes over it.",
    "app.conflict.missing": "This note was deleted or moved outside Tarnel. Its text is still here.",
    "app.status.missing": "File missing",
    "app.empty.intro": "Add Markdown folders or files to build your library. You can also drop them onto this window.",
    "app.empty.noNote": "No note open.",
    "app.sync.off": "Sync off",
    "app.sync.syncing": "Syncing…",
    "app.sync.attention": "Needs attention",
    "app.syncHistory.merged": "Merged concurrent edits into {{path}}",
    "app.syncHistory.conflictCopy": "Kept both versions — created {{path}}",
    "app.syncHistory.trashed": "Moved {{path}} to Trash (deleted in workspace {{workspace}})",
    "app.versionHistory.saveFailed": "Could not save the current note before restoring. Nothing was changed.",
    "app.toast.syncAttention": "Sync needs attention",
    "app.toast.deviceRemoved": "This computer was signed out",
    "app.toast.deviceRemovedBody":
      "It was removed from your account on another device, so sync stopped here. Your notes on this computer are unchanged. Sign in again to sync them.",
    "app.toast.conflictCopy": "Conflict copy created",
    "app.toast.conflictCopyBody": "{{path}} preserves a concurrent version.",
    "app.toast.noteNotSynced": "A note is not synced",
    "app.toast.noteNotSyncedUnreadable": "{{path}} cannot be read as UTF-8 text, so sync leaves it as it is. Save it as UTF-8 to sync it again.",
    "app.toast.noteNotSyncedBlocked": "{{path}} is not written on this computer: a file here has the name of one of its folders. Rename that file to get the note.",
    "app.toast.noteNotSyncedUnwritable": "{{path}} cannot be written on this computer (its name may be too long here, or one of its folders is a link), so it is not synced here for now.",
    "app.toast.noteNotSyncedReadOnly": "{{path}} is read-only on this computer, so sync leaves it as it is. Make it writable to get the changes made elsewhere.",
    "app.toast.noteNotSyncedUnloadable": "{{path}} could not be taken in from sync on this computer (it may be too long, or its copy arrived damaged), so sync leaves its file as it is. Sync tries it again the next time Tarnel starts.",
    "app.toast.movedToTrash": "Moved to Trash",
    "app.toast.shortcutMissing": "Shortcut target not found",
    "app.toast.windowFailed": "Window position failed",
    "app.toast.versionTooLarge": "Version not saved",
    "app.toast.versionTooLargeBody": "This note is too large for version history.",
    "app.files.ignored_one": "Ignored {{count}} item — only Markdown files and folders can be added.",
    "app.files.ignored_other": "Ignored {{count}} items — only Markdown files and folders can be added.",
    // Texts added for listing problems and paths that cannot be read.
    "app.files.unreadable_one": "Could not add {{path}}: it does not exist or cannot be read.",
    "app.files.unreadable_other": "Could not add {{count}} items: {{path}} and the others do not exist or cannot be read.",
    "app.listing.unreadableFolder": "The folder {{folder}} in {{source}} could not be read, so its notes are not listed. Check that your user may open it; the rest of {{source}} is listed.",
    "app.listing.skippedNames_one": "{{count}} file in {{source}} is not listed: its name is not valid UTF-8. Rename it to see it here.",
    "app.listing.skippedNames_other": "{{count}} files in {{source}} are not listed: their names are not valid UTF-8. Rename them to see them here.",
    "app.listing.backslashNames_one": "{{count}} note or folder in {{source}} is not listed: its name holds a backslash (\\), which note names cannot hold. Rename it to see it here.",
    "app.listing.backslashNames_other": "{{count}} notes or folders in {{source}} are not listed: their names hold a backslash (\\), which note names cannot hold. Rename them to see them here.",
    "app.errors.forbidden": "Tarnel has no access to {{path}}. Add its folder or the file to the library again to give access.",
    "app.errors.linkOut": "{{name}} is a link to a place outside the library, so Tarnel neither reads nor writes it. ({{path}})",
    "app.errors.tooDeep": "This note is nested too deeply for the visual editor. Source mode shows all of it and edits it as text.",
    "app.errors.screenUnavailable": "Tarnel could not load this part of its window ({{detail}}). Your notes are unchanged; try again, or quit Tarnel and open it again.",
    "app.errors.editorUnavailable": "The visual editor could not be loaded, so the note is shown in source mode, where it can be edited as text. ({{detail}})",
    "app.errors.editorUnavailableTyped": "The visual editor could not be loaded, so the note is shown in source mode, where it can be edited as text. What you typed while it was loading is in the note, as you typed it. ({{detail}})",
    "app.errors.notUtf8": "{{name}} cannot be opened: it is not UTF-8 text. Save it as UTF-8 in another editor, then open it again. ({{path}})",
    "app.errors.hardLinks": "{{name}} is not opened in place: the file has more than one name (hard link), and a change would show under every one. ({{path}})",
    "app.errors.notRegular": "{{name}} is not a regular file, so Tarnel does not read or write it. ({{path}})",
    "app.errors.missing": "{{name}} is not on disk any more: it may have been moved or deleted outside Tarnel. ({{path}})",
    "app.errors.isFolder": "{{name}} is a folder now, not a note, so Tarnel leaves it as it is. ({{path}})",
    "app.errors.denied": "Tarnel may not use {{name}}: permission denied. Check that your user may read and change it and the folder it is in. ({{path}})",
    "app.errors.nameTooLong": "This name is too long for the disk: choose a shorter one. ({{path}})",
    "app.errors.trashNameTooLong": "This note's name is too long for the Trash: rename it to a shorter one, then delete it. ({{path}})",
    "app.errors.diskFull": "{{name}} could not be written: the disk is full. Free some space, then try again. ({{path}})",
    "app.errors.readOnly": "{{name}} could not be written: its disk is read-only. ({{path}})",
    "app.errors.readOnlyFile": "{{name}} is read-only, so Tarnel did not change it. Make the file writable to save your changes to it. ({{path}})",
    "app.errors.failed": "Tarnel could not {{verb}} {{path}}. ({{detail}})",
    "app.toast.notListed": "Some notes are not listed",
  },
};

// Keys whose text is their last path segment in words ("newNote" is "New note").
const wordTexts: Record<Namespace, string[]> = {
  common: [
    "shortcut.printAnyway", "status.indexing", "sidebar.library", "sidebar.newNote", "sidebar.settings",
    "sidebar.account", "sidebar.libraryActions", "sidebar.addFolder", "sidebar.addFile", "sidebar.signIn",
    "versionHistory.versions", "versionHistory.saved", "versionHistory.automatic", "versionHistory.loadMore",
    "appearance.system", "appearance.light", "appearance.dark", "appearance.editorTheme", "topbar.sourceMode",
    "topbar.visualMode", "topbar.openLibrary", "topbar.documentActions", "auth.email", "auth.password",
    "auth.confirmPassword", "auth.signIn", "auth.createAccount", "auth.sendAgain", "auth.backToSignIn",
    "auth.signOut", "actions.rename", "actions.delete", "actions.export", "actions.restore", "actions.retry",
    "actions.save", "actions.cancel", "source.status", "source.lastSynced", "source.reason", "source.role",
    "source.thisDevice", "source.newNoteHere", "source.newNoteName", "source.openToLoad", "source.connected",
    "source.needsAttention", "source.offline",
  ],
  desktop: [
    "update.later", "update.retry", "settings.tabs.appearance", "settings.tabs.editor", "settings.tabs.library",
    "settings.tabs.account", "settings.tabs.shortcuts", "settings.tabs.updates", "onboarding.appearance",
    "onboarding.continue", "app.status.loading", "app.status.saving", "app.status.externalChange",
    "app.status.syncing", "app.status.edited", "app.status.saved", "app.status.noNote", "app.status.noSources",
    "app.library", "app.conflict.reload", "app.conflict.keepMine", "app.conflict.restore", "app.conflict.discard",
    "app.conflict.saveAgain", "app.conflict.close",
    "app.empty.addFolder", "app.empty.addFile", "app.empty.newNote", "app.sync.synced", "app.sync.offline",
    "app.toast.actionFailed", "app.toast.undo",
  ],
};

function words(key: string): string {
  const segment = key.slice(key.lastIndexOf(".") + 1);
  const spaced = segment.replace(/[A-Z]/g, (letter) => ` ${letter}`);
  return spaced[0]!.toUpperCase() + spaced.slice(1).toLowerCase();
}

function expectedTexts(ns: Namespace): [key: string, text: string][] {
  return [...Object.entries(literalTexts[ns]), ...wordTexts[ns].map((key): [string, string] => [key, words(key)])];
}

function leafKeys(node: ResourceKey, prefix = ""): string[] {
  if (typeof node === "string") return [prefix];
  return Object.entries(node).flatMap(([key, value]) =>
    leafKeys(value as ResourceKey, prefix ? `${prefix}.${key}` : key),
  );
}

const appI18n = () => createI18n({ lng: "en", ns: ["common", "desktop"], backend: localeBackend });

describe("text resources", () => {
  it("hold exactly the 251 texts, with an example address as the email placeholder", () => {
    const expectedKeys = (ns: Namespace) => expectedTexts(ns).map(([key]) => key);
    expect(leafKeys(common).sort()).toEqual([...expectedKeys("common"), "auth.emailPlaceholder"].sort());
    expect(leafKeys(desktop).sort()).toEqual(expectedKeys("desktop").sort());
    expect(leafKeys(common).length + leafKeys(desktop).length).toBe(251);
    expect(common.auth.emailPlaceholder).toMatch(/^[^@\s]+@[^@\s]+\.[a-z]+$/);
  });

  it("name no part of another platform in any text", () => {
    const otherPlatforms = /\bMac\b|Finder|[⌘⌥⌃⇧]|\bCmd\b|Command key|Option key|Windows|Explorer|iCloud/;
    for (const [ns, resource] of [["common", common], ["desktop", desktop]] as const) {
      for (const key of leafKeys(resource)) {
        const text = key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown>)[part], resource);
        expect(text, `${ns}:${key}`).not.toMatch(otherPlatforms);
      }
    }
  });

  it.each(["common", "desktop"] as const)("gives every %s key its text, placeholders filled", async (ns) => {
    const i18n = await appI18n();
    const values = { combo: "C", name: "N", count: 7, status: "S", time: "T", email: "E", version: "V", progress: "P", path: "A", workspace: "W", folder: "F", source: "O", verb: "R", detail: "D" };
    for (const [key, text] of expectedTexts(ns)) {
      const filled = text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name as keyof typeof values]));
      expect(i18n.t(key, { ns, ...values }), key).toBe(filled);
    }
  });
});

describe("lookups", () => {
  it.each([
    [1, "Ignored 1 item — only Markdown files and folders can be added."],
    [3, "Ignored 3 items — only Markdown files and folders can be added."],
    [0, "Ignored 0 items — only Markdown files and folders can be added."],
  ])("chooses the plural form of app.files.ignored for count %i", async (count, text) => {
    const i18n = await appI18n();
    expect(i18n.t("app.files.ignored", { ns: "desktop", count })).toBe(text);
  });

  it("uses the one form of a key without plural forms", async () => {
    const i18n = await appI18n();
    expect(i18n.t("status.words", { count: 1 })).toBe("1 words");
  });

  it("answers the key path for missing keys and for desktop keys looked up in common", async () => {
    const i18n = await appI18n();
    expect(i18n.t("onboarding.welcome")).toBe("onboarding.welcome");
    expect(i18n.t("sidebar.nothing")).toBe("sidebar.nothing");
    expect(i18n.t("app.nothing", { ns: "desktop" })).toBe("app.nothing");
    expect(i18n.t("app.toast.undo", { ns: "desktop" })).toBe("Undo");
  });

  it("inserts placeholder values unescaped", async () => {
    const i18n = await appI18n();
    expect(i18n.t("fileTree.actionsFor", { name: `<b>"Tom" & 'Jerry'</b>` })).toBe(
      `Actions for <b>"Tom" & 'Jerry'</b>`,
    );
  });

  it("stays English whatever else is asked for", async () => {
    const i18n = await createI18n({ lng: "sk", ns: ["common"], backend: localeBackend });
    expect(i18n.t("actions.ok")).toBe("OK");
  });
});

describe("locale backend", () => {
  it("lists the two namespaces as lazily loaded modules", () => {
    expect(Object.keys(localeModules).sort()).toEqual(["../locales/en/common.json", "../locales/en/desktop.json"]);
  });

  it("completes start-up when a namespace has no module, leaving its keys as key paths", async () => {
    const errors: unknown[] = [];
    const i18n = await createI18n({ lng: "en", ns: ["common", "mobile"], backend: localeBackend });
    localeBackend.read("en", "mobile", (error) => errors.push(error));
    expect(String(errors[0])).toBe("Error: No translations for en/mobile");
    expect(i18n.t("actions.ok")).toBe("OK");
    expect(i18n.t("tabs.home", { ns: "mobile" })).toBe("tabs.home");
  });

  it("hands a failing loader's error to the engine once, without retrying", async () => {
    const failing = vi.fn<LocaleLoader>(() => Promise.reject(new Error("chunk missing")));
    const backend = createLocaleBackend({
      "../locales/en/common.json": () => Promise.resolve({ default: { actions: { ok: "OK" } } }),
      "../locales/en/desktop.json": failing,
    });
    const i18n = await createI18n({ lng: "en", ns: ["common", "desktop"], backend });
    // The engine would retry after 350 ms.
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(failing).toHaveBeenCalledTimes(1);
    expect(i18n.t("actions.ok")).toBe("OK");
    expect(i18n.t("settings.title", { ns: "desktop" })).toBe("settings.title");
  });

  it("uses ready resources without a backend", async () => {
    const i18n = await createI18n({
      lng: "en",
      ns: ["common"],
      resources: { en: { common: { greeting: "Hello {{name}}" } } },
    });
    expect(i18n.t("greeting", { name: "<i>you</i>" })).toBe("Hello <i>you</i>");
  });
});
