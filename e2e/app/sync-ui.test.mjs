// Sync as a user reaches it, against the loopback stand-in of the service
// (with e-mail verification) and an unlocked keyring: real clicks and keys
// through the Account tab (create an account, open the verification link,
// confirm) and the Library tab (link the open folder to a new workspace),
// typing in the editor until the text is in the service's document, and
// signing out. The test reads the page's DOM, the disk and the service, and
// calls nothing of the application itself.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { openFolderAndWait, VISUAL_EDITOR } from "../lib/app-process.mjs";
import { repoRoot } from "../lib/env.mjs";
import { launchSyncedApp, until } from "../lib/sync-app.mjs";

const END = "\uE010";
const ESCAPE = "\uE00C";
const ENTER = "\uE007";

describe("sync through the settings screen", () => {
  let setup;
  let app;
  let service;
  let folder;

  /** Presses keys as the keyboard would, into whatever has the focus. */
  const press = (keys) =>
    app.webdriver("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [...keys].flatMap((value) => [
            { type: "keyDown", value },
            { type: "keyUp", value },
          ]),
        },
      ],
    });
  /** Clicks the field labelled `label` in the account card and types `text` into it. */
  const typeInto = async (label, text) => {
    await app.click(
      `//*[contains(@class,'tarnel-auth-panel')]//label[normalize-space(.)='${label}']/following::input[1]`,
      "xpath",
    );
    await press(text);
  };
  const clickButton = (text, within = "settings-screen") =>
    app.click(
      `//*[contains(@class,'${within}')]//button[normalize-space(.)='${text}']`,
      "xpath",
    );
  const shown = (selector) =>
    app.waitFor(
      "return document.querySelector(arguments[0]) !== null",
      { timeout: 20000 },
      selector,
    );
  const textOf = (selector) =>
    app.execute(
      "return document.querySelector(arguments[0])?.textContent ?? null",
      selector,
    );
  /** Opens the settings screen with its keyboard shortcut (a key press on the X display) and goes to a tab. */
  const openSettingsTab = async (tab) => {
    await app.click(VISUAL_EDITOR);
    execFileSync(
      join(repoRoot, "build/cmake/tarnel_press_keys"),
      ["Control_L", "comma"],
      { env: app.appEnv },
    );
    await shown(".settings-screen");
    await app.click(`#settings-tab-${tab}`);
    await shown(`#settings-heading-${tab}`);
  };

  before(async () => {
    setup = await launchSyncedApp({ notes: { "plan.md": "# Plan\n\nFirst line.\n" }, standIn: { requireEmailVerification: true }, onboard: true });
    ({ app, service, folder } = setup);
    await openFolderAndWait(app, folder, "First line.");
  });

  after(async () => {
    await setup?.stop();
  });

  it("creates an account, links the open folder, carries typing to the service and signs out", async () => {
    const address = `walk-${Date.now()}@example.test`;
    const password = "correct horse battery";

    // Create the account; the service asks for the address to be verified.
    await openSettingsTab("account");
    await clickButton("Create account", "tarnel-auth-links");
    await shown(".tarnel-auth-card input[autocomplete='new-password']");
    await typeInto("Email", address);
    await typeInto("Password", password);
    await typeInto("Confirm password", `${password}${ENTER}`);
    await app.waitFor(
      "return document.querySelector('.tarnel-auth-card h3')?.textContent === 'Check your email'",
      { timeout: 20000 },
    );
    assert.match(
      await textOf(".tarnel-auth-verification p"),
      new RegExp(address.replace(/[.]/g, "\\.")),
    );

    // The user opens the link of the mail the service sent, then confirms.
    const mails = await service.control("outbox");
    const mail = mails.find(
      (candidate) =>
        candidate.kind === "verification" && candidate.to === address,
    );
    assert.ok(mail, "a verification mail");
    await fetch(mail.url, { redirect: "manual" });
    await clickButton("I’ve verified my email");
    await shown(".tarnel-auth-identity");
    assert.equal(
      await textOf(".tarnel-auth-identity-head span:not(.tarnel-auth-avatar)"),
      address,
    );

    // Link the folder to a new workspace in the Library tab.
    await app.click("#settings-tab-library");
    await shown("#settings-heading-library");
    await clickButton("Connect…");
    await app.click(
      "//*[contains(@class,'library-link-flow')]//label[contains(., 'Create a new workspace')]",
      "xpath",
    );
    await clickButton("Continue");
    await app.waitFor(
      "return document.querySelector('.link-summary') !== null",
      { timeout: 20000 },
    );
    await clickButton("Create and sync");
    await app.waitFor(
      "return document.querySelector('.library-link-flow') === null",
      { timeout: 30000 },
    );
    await app.waitFor(
      "return document.querySelector('.library-row .sync-badge')?.dataset.status === 'online'",
      { timeout: 30000 },
    );
    assert.match(
      await textOf(".library-row .library-row-status"),
      /^Up to date on this computer · /,
    );
    assert.equal(await textOf(".library-row .tree-name"), "Notes");

    const library = JSON.parse(
      await app.execute("return localStorage.getItem('tarnel.library')"),
    );
    const workspaceId = library.sources.find((source) => source.path === folder)
      ?.sync?.workspaceId;
    assert.ok(workspaceId, "the folder's binding");
    const listed = await until(async () => {
      const notes = await service.control("notes", workspaceId);
      return notes.find(
        (note) =>
          note.path === "plan.md" &&
          note.markdown === "# Plan\n\nFirst line.\n",
      );
    }, "the note in the workspace");

    // Typing in the editor reaches the file and the service's document.
    await press(ESCAPE);
    await app.waitFor(
      "return document.querySelector('.settings-screen') === null",
    );
    await app.click(`${VISUAL_EDITOR} p`);
    await press(`${END} typed here`);
    const typed = "# Plan\n\nFirst line. typed here\n";
    await until(
      () => readFileSync(join(folder, "plan.md"), "utf8") === typed,
      "the typing on disk",
    );
    await until(async () => {
      const notes = await service.control("notes", workspaceId);
      return notes.some(
        (note) => note.docId === listed.docId && note.markdown === typed,
      );
    }, "the typing in the service");

    // Sign out from the Account tab: the sign-in form comes back, and the folder's sync stops.
    await openSettingsTab("account");
    await clickButton("Sign out", "tarnel-auth-identity");
    await app.waitFor(
      "return document.querySelector('.tarnel-auth-card h3')?.textContent === 'Sync your notes'",
      { timeout: 20000 },
    );
    assert.equal(
      await app.execute(
        "return document.querySelector('.tarnel-auth-identity')",
      ),
      null,
    );
    await app.click("#settings-tab-library");
    await shown("#settings-heading-library");
    assert.equal(
      await textOf(".library-settings .settings-hint button"),
      "Sign in",
    );
    assert.equal(
      await app.execute(
        "return document.querySelector('.library-row .sync-badge').dataset.status",
      ),
      "offline",
    );
  });
});
