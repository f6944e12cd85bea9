// The account panel in Chromium, on the settings screen's Account tab with an
// account the test answers by hand: the forms' field checks and where the
// focus goes, the busy state, failures in the panel's own words, the
// verification view, the reset notice, the signed-in identity with its
// device list, and screenshots in both schemes (build/account-panel-*.png).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { servedInChromium } from "../lib/chromium.mjs";
import { buildSolidFixture } from "../lib/fixture-build.mjs";
import { serveDist } from "../lib/static-server.mjs";
import { repoRoot } from "../lib/env.mjs";

const site = servedInChromium(async () => serveDist(await buildSolidFixture("account-panel-fixture")));

async function open(scheme = "light") {
  const page = await site.browser.newPage({ viewport: { width: 1000, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${site.url}/?scheme=${scheme}`);
  await page.waitForFunction(() => window.__ready === true);
  await page.locator(".tarnel-auth-card").waitFor();
  return { page, errors };
}

const calls = (page) => page.evaluate(() => window.__calls.splice(0));
const settle = (page, answer) => page.evaluate((value) => window.__settle(value), answer);
const fail = (page, message) => page.evaluate((text) => window.__fail(text), message);
const setAccount = (page, state) => page.evaluate((value) => window.__account(value), state);

const card = (page) => page.locator(".tarnel-auth-card");
const heading = (page) => card(page).locator("h3");
const field = (page, label) => card(page).getByLabel(label, { exact: true });
const primary = (page) => card(page).locator(".tarnel-auth-primary").first();
const alertText = (page) => page.locator(".tarnel-auth-panel [role='alert']");
const noticeText = (page) => page.locator(".tarnel-auth-panel [role='status']");
const fieldErrors = (page) => card(page).locator("[data-part='error-text']").allTextContents();
const link = (page, name) => card(page).getByRole("button", { name, exact: true });

/** The label of the focused input, or the text of another focused element. */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element?.labels?.[0]?.textContent ?? element?.textContent ?? "";
  });
const waitForFocus = (page, name) =>
  page.waitForFunction((text) => {
    const element = document.activeElement;
    return (element?.labels?.[0]?.textContent ?? element?.textContent) === text;
  }, name);

/** Waits for the running request to be settled and its busy state gone. */
const idle = (page) => page.waitForFunction(() => !document.querySelector(".tarnel-auth-panel [aria-busy='true']"));

describe("the sign-in form", () => {
  it("checks its fields before sending, focusing the first bad one", async () => {
    const { page, errors } = await open();
    const cases = [
      // [address, password, field errors, focused field]
      ["", "", ["Enter your email.", "Enter your password."], "Email"],
      ["not an address", "", ["Enter a valid email address.", "Enter your password."], "Email"],
      ["   ", "pw", ["Enter your email."], "Email"],
      ["me@example.test", "", ["Enter your password."], "Password"],
    ];
    for (const [address, password, expected, focus] of cases) {
      await field(page, "Email").fill(address);
      await field(page, "Password").fill(password);
      await primary(page).click();
      assert.deepEqual(await fieldErrors(page), expected, `${JSON.stringify(address)} / ${JSON.stringify(password)}`);
      assert.equal(await focused(page), focus);
      assert.equal(await field(page, "Email").getAttribute("aria-invalid"), expected[0].includes("email") ? "true" : null);
    }
    // Typing clears that field's error only.
    await field(page, "Email").fill("");
    await field(page, "Password").fill("");
    await primary(page).click();
    await field(page, "Password").fill("x");
    assert.deepEqual(await fieldErrors(page), ["Enter your email."]);
    assert.deepEqual(await calls(page), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("sends the trimmed address with the password as typed, is busy meanwhile, and words each failure itself", async () => {
    const { page, errors } = await open();
    await field(page, "Email").fill("  me@example.test  ");
    await field(page, "Password").fill("  two spaces  ");
    await field(page, "Password").press("Enter");
    assert.deepEqual(await calls(page), [["signIn", "me@example.test", "  two spaces  "]]);

    // Busy: the form says so, the button shows its loading text, nothing in the card can be used.
    assert.equal(await card(page).locator("form").getAttribute("aria-busy"), "true");
    assert.equal((await primary(page).textContent()).trim(), "Signing in…");
    for (const control of [field(page, "Email"), field(page, "Password"), primary(page), link(page, "Forgot password?"), link(page, "Create account")]) {
      assert.equal(await control.isDisabled(), true);
    }

    const failures = [
      ["Invalid email or password", "That email or password wasn’t right."],
      ["INVALID CREDENTIALS", "That email or password wasn’t right."],
      ["TypeError: Load failed", "Couldn’t reach Tarnel. Check your connection and try again."],
      ["Failed to fetch", "Couldn’t reach Tarnel. Check your connection and try again."],
      ["Too Many Requests", "Too many attempts. Wait a moment and try again."],
      ["Sign-in failed", "Could not sign in. Try again."],
      ["", "Could not sign in. Try again."],
    ];
    for (const [index, [message, shown]] of failures.entries()) {
      if (index > 0) {
        await primary(page).click();
        await calls(page);
      }
      await fail(page, message);
      await idle(page);
      assert.equal(await alertText(page).textContent(), shown, message);
      assert.equal((await primary(page).textContent()).trim(), "Sign in");
      assert.equal(await field(page, "Password").isDisabled(), false);
    }
    assert.equal(await heading(page).textContent(), "Sync your notes");
    // Editing a field takes the error away; the password never shows anywhere.
    await field(page, "Password").press("End");
    await page.keyboard.type("!");
    assert.equal(await alertText(page).count(), 0);
    assert.ok(!(await page.locator(".tarnel-auth-panel").textContent()).includes("two spaces"));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the verification view", () => {
  it("opens on an unverified sign-in, resends the link, and checks again with the same address and password", async () => {
    const { page, errors } = await open();
    await field(page, "Email").fill("New@Example.test");
    await field(page, "Password").fill("password1");
    await primary(page).click();
    await calls(page);
    await fail(page, "EMAIL NOT VERIFIED");
    await waitForFocus(page, "Check your email");
    await idle(page);
    assert.equal(await alertText(page).count(), 0);
    assert.equal(
      await card(page).locator(".tarnel-auth-copy p").textContent(),
      "We sent a verification link to New@Example.test. Open it, then return here.",
    );
    assert.equal(await card(page).locator(".tarnel-auth-mark").getAttribute("aria-hidden"), "true");

    // Resend: only its own button shows the loading text; everything else waits.
    const check = card(page).getByRole("button", { name: "I’ve verified my email" });
    await card(page).getByRole("button", { name: "Resend verification email" }).click();
    assert.deepEqual(await calls(page), [["resend", "New@Example.test"]]);
    assert.deepEqual(
      (await card(page).locator(".tarnel-auth-verification button").allTextContents()).map((text) => text.trim()),
      ["I’ve verified my email", "Resending verification…"],
    );
    assert.equal(await check.isDisabled(), true);
    assert.equal(await link(page, "Use a different email").isDisabled(), true);
    await settle(page);
    await idle(page);
    assert.equal(await noticeText(page).textContent(), "If New@Example.test still needs verification, a new link is on its way.");

    // Still not verified: the panel's own words, and the notice is gone.
    await check.click();
    assert.deepEqual(await calls(page), [["signIn", "New@Example.test", "password1"]]);
    assert.equal((await card(page).locator(".tarnel-auth-verification button").first().textContent()).trim(), "Checking verification…");
    await fail(page, "Email not verified");
    await idle(page);
    assert.equal(await alertText(page).textContent(), "We still can’t confirm this email. Wait a moment or resend the link.");
    assert.equal(await noticeText(page).count(), 0);

    // A different address: the sign-up form keeps the address but not the password.
    await link(page, "Use a different email").click();
    await waitForFocus(page, "Email");
    assert.equal(await heading(page).textContent(), "Create your Tarnel account");
    assert.equal(await field(page, "Email").inputValue(), "New@Example.test");
    assert.equal(await field(page, "Password").inputValue(), "");
    assert.equal(await field(page, "Confirm password").inputValue(), "");
    assert.equal(await alertText(page).count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("the sign-up form", () => {
  it("checks the password and its confirmation, then follows a verification-required answer", async () => {
    const { page, errors } = await open();
    await link(page, "Create account").click();
    await waitForFocus(page, "Email");
    assert.equal(await card(page).locator(".tarnel-auth-invite").textContent(), "Account creation is currently by invitation. Use the email address that was invited.");
    assert.equal(await card(page).locator("[data-part='helper-text']").textContent(), "At least 8 characters");
    await field(page, "Email").fill("new@example.test");
    const cases = [
      // [password, confirmation, field errors, focused field]
      ["", "", ["Use at least 8 characters.", "Confirm your password."], "Password"],
      ["seven77", "seven77", ["Use at least 8 characters."], "Password"],
      // Four characters outside the basic plane are eight UTF-16 code units.
      ["😀😀😀😀", "", ["Confirm your password."], "Confirm password"],
      ["eight888", "eight889", ["Passwords do not match."], "Confirm password"],
    ];
    for (const [password, confirmation, expected, focus] of cases) {
      await field(page, "Password").fill(password);
      await field(page, "Confirm password").fill(confirmation);
      await primary(page).click();
      assert.deepEqual(await fieldErrors(page), expected, `${password} / ${confirmation}`);
      assert.equal(await focused(page), focus);
    }
    assert.deepEqual(await calls(page), []);

    await field(page, "Confirm password").fill("eight888");
    await primary(page).click();
    assert.deepEqual(await calls(page), [["signUp", "new@example.test", "eight888"]]);
    assert.equal((await primary(page).textContent()).trim(), "Creating account…");
    await settle(page, "verification-required");
    await waitForFocus(page, "Check your email");
    await idle(page);

    // The check signs in with what the sign-up form held.
    await card(page).getByRole("button", { name: "I’ve verified my email" }).click();
    assert.deepEqual(await calls(page), [["signIn", "new@example.test", "eight888"]]);
    await fail(page, "network error");
    await idle(page);
    assert.equal(await alertText(page).textContent(), "Couldn’t reach Tarnel. Check your connection and try again.");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("empties the confirmation on an answer and words refusals itself", async () => {
    const { page } = await open();
    await link(page, "Create account").click();
    await field(page, "Email").fill("new@example.test");
    for (const [message, shown] of [
      ["User already exists. Use another email.", "An account already exists for this email. Sign in instead."],
      ["Sign-up is not available for this email", "This email has not been invited to Tarnel yet."],
      ["Account creation failed", "Could not create your account. Try again."],
    ]) {
      await field(page, "Password").fill("eight888");
      await field(page, "Confirm password").fill("eight888");
      await primary(page).click();
      await fail(page, message);
      await idle(page);
      assert.equal(await alertText(page).textContent(), shown);
      // A refusal keeps what was typed.
      assert.equal(await field(page, "Confirm password").inputValue(), "eight888");
    }
    await primary(page).click();
    await settle(page, "signed-in");
    await idle(page);
    assert.equal(await field(page, "Confirm password").inputValue(), "");
    assert.equal(await heading(page).textContent(), "Create your Tarnel account");
    await link(page, "Back to sign in").click();
    await waitForFocus(page, "Email");
    assert.equal(await heading(page).textContent(), "Sync your notes");
    await page.close();
  });
});

describe("the reset form", () => {
  it("sends the link, says so until the address changes, and words a failure itself", async () => {
    const { page, errors } = await open();
    await field(page, "Email").fill("me@example.test");
    await primary(page).click();
    await link(page, "Forgot password?").click();
    await waitForFocus(page, "Email");
    // The mode switch clears the sign-in form's errors and keeps the address.
    assert.deepEqual(await fieldErrors(page), []);
    assert.equal(await heading(page).textContent(), "Reset your password");
    assert.equal(await field(page, "Email").inputValue(), "me@example.test");

    await primary(page).click();
    assert.deepEqual(await calls(page), [["reset", "me@example.test"]]);
    assert.equal((await primary(page).textContent()).trim(), "Sending…");
    await settle(page);
    await idle(page);
    assert.equal(await noticeText(page).textContent(), "If a Tarnel account exists for me@example.test, a reset link is on its way.");
    assert.equal((await primary(page).textContent()).trim(), "Send again");

    await field(page, "Email").press("End");
    await page.keyboard.type("x");
    assert.equal(await noticeText(page).count(), 0);
    assert.equal((await primary(page).textContent()).trim(), "Send reset link");

    await primary(page).click();
    await fail(page, "Password reset request failed");
    await idle(page);
    assert.equal(await alertText(page).textContent(), "Could not send the reset email. Try again.");
    assert.equal((await primary(page).textContent()).trim(), "Send reset link");

    await field(page, "Email").fill("");
    await primary(page).click();
    assert.deepEqual(await fieldErrors(page), ["Enter your email."]);
    assert.equal(await focused(page), "Email");
    assert.deepEqual(await calls(page), [["reset", "me@example.testx"]]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("signed in", () => {
  const devices = [
    { id: "d1", name: "Laptop", platform: "macos", lastSeenAt: Date.UTC(2026, 11, 17, 9, 30) },
    { id: "d2", name: "Phone", platform: "ios" },
    { id: "d3", name: "Old desk", platform: "macos", revokedAt: Date.UTC(2026, 0, 2) },
  ];
  const rows = (page) =>
    page.locator(".settings-source-list .settings-source-row").evaluateAll((elements) =>
      elements.map((row) => [row.querySelector(".tree-name").textContent, row.querySelector("button")?.textContent ?? null]),
    );

  it("shows the identity and devices, renames the device at each keystroke, and gives the card back as it was", async () => {
    const { page, errors } = await open();
    // A half-filled sign-up form, to find again after signing out.
    await link(page, "Create account").click();
    await field(page, "Email").fill("ada@example.test");
    // Signed in before the shell has listed the devices: no "Devices" and no empty list, until they arrive.
    await setAccount(page, { email: "ada@example.test", devices: [], currentDeviceId: "d1" });
    const identity = page.locator(".tarnel-auth-identity");
    await identity.waitFor();
    assert.equal(await page.locator(".settings-subhead, .settings-source-list").count(), 0);
    await setAccount(page, { devices });

    assert.equal(await identity.locator(".tarnel-auth-avatar").textContent(), "A");
    assert.equal(await identity.locator(".tarnel-auth-avatar").getAttribute("aria-hidden"), "true");
    assert.deepEqual(await identity.locator(".tarnel-auth-identity-head > div > *").allTextContents(), ["Signed in", "ada@example.test"]);
    assert.equal(await identity.locator(".tarnel-auth-identity-copy").textContent(), "Sync is ready for the folders you connect on this computer.");
    const name = identity.getByLabel("Device name");
    assert.equal(await name.inputValue(), "This computer");
    await name.press("End");
    await page.keyboard.type(" 2");
    assert.deepEqual(await calls(page), [
      ["deviceName", "This computer "],
      ["deviceName", "This computer 2"],
    ]);

    assert.equal(await page.locator(".settings-subhead").textContent(), "Devices");
    assert.deepEqual(await rows(page), [
      ["Laptop (this device)", "Revoke"],
      ["Phone", "Revoke"],
      ["Old desk", null],
    ]);
    assert.match(await page.locator(".settings-source-path").nth(1).textContent(), /^iOS · not connected$/);
    assert.match(await page.locator(".settings-source-path").nth(2).textContent(), /^macOS · revoked$/);

    // Another device: the shell revokes it and lists the devices again.
    await page.locator(".settings-source-row").nth(1).getByRole("button", { name: "Revoke" }).click();
    assert.deepEqual(await calls(page), [["revoke", "d2"]]);
    await setAccount(page, { devices: [devices[0], { ...devices[1], revokedAt: Date.now() }, devices[2]] });
    assert.deepEqual(await rows(page), [
      ["Laptop (this device)", "Revoke"],
      ["Phone", null],
      ["Old desk", null],
    ]);

    await identity.getByRole("button", { name: "Sign out" }).click();
    assert.deepEqual(await calls(page), [["signOut"]]);

    // This device: the shell signs out, and the card comes back as it was left.
    await page.locator(".settings-source-row").first().getByRole("button", { name: "Revoke" }).click();
    assert.deepEqual(await calls(page), [["revoke", "d1"]]);
    await setAccount(page, { email: undefined, devices: [] });
    await card(page).waitFor();
    assert.equal(await heading(page).textContent(), "Create your Tarnel account");
    assert.equal(await field(page, "Email").inputValue(), "ada@example.test");
    assert.equal(await page.locator(".settings-subhead").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("gives back the sign-in form without the password after signing out of a verified address", async () => {
    const { page, errors } = await open();
    await field(page, "Email").fill("ada@example.test");
    await field(page, "Password").fill("password1");
    await primary(page).click();
    await calls(page);
    await fail(page, "Email not verified");
    await waitForFocus(page, "Check your email");
    await card(page).getByRole("button", { name: "I’ve verified my email" }).click();
    assert.deepEqual(await calls(page), [["signIn", "ada@example.test", "password1"]]);
    await setAccount(page, { email: "ada@example.test" });
    await settle(page);
    await page.getByRole("button", { name: "Sign out" }).click();
    await setAccount(page, { email: undefined });

    await card(page).waitFor();
    assert.equal(await heading(page).textContent(), "Sync your notes");
    assert.equal(await field(page, "Email").inputValue(), "ada@example.test");
    assert.equal(await field(page, "Password").inputValue(), "");
    await primary(page).click();
    assert.deepEqual(await fieldErrors(page), ["Enter your password."]);
    assert.deepEqual(await calls(page), [["signOut"]]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("shows a long address whole, wrapped inside the identity, in both schemes", async () => {
    const address = "ada.lovelace.analytical-engine.notes@long-subdomain.mathematics.example.test";
    for (const scheme of ["light", "dark"]) {
      const { page } = await open(scheme);
      await page.setViewportSize({ width: 640, height: 700 });
      await setAccount(page, { email: address });
      const shown = page.locator(".tarnel-auth-identity-head > div > span");
      await shown.waitFor();
      const fit = await shown.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const head = element.closest(".tarnel-auth-identity").getBoundingClientRect();
        return {
          text: element.textContent,
          clipped: element.scrollWidth > element.clientWidth,
          inside: box.left >= head.left && box.right <= head.right,
          lines: Math.round(box.height / parseFloat(getComputedStyle(element).lineHeight)),
        };
      });
      assert.deepEqual({ ...fit, lines: fit.lines > 1 }, { text: address, clipped: false, inside: true, lines: true });
      await page.locator(".tarnel-auth-identity").screenshot({ path: join(repoRoot, `build/account-panel-long-address-${scheme}.png`) });
      await page.close();
    }
  });

  it("shows the failure of a sign-in that set the address but could not register the device", async () => {
    const { page } = await open();
    await field(page, "Email").fill("ada@example.test");
    await field(page, "Password").fill("password1");
    await primary(page).click();
    // The service keeps the address although registering this device failed.
    await setAccount(page, { email: "ada@example.test" });
    await fail(page, "Device registration failed");
    await idle(page);
    assert.equal(await page.locator(".tarnel-auth-identity [role='alert']").textContent(), "Could not sign in. Try again.");
    await page.getByRole("button", { name: "Sign out" }).click();
    assert.equal(await alertText(page).count(), 0);
    await page.close();
  });
});

describe("screenshots", () => {
  for (const scheme of ["light", "dark"]) {
    it(`draws the forms and the identity in the ${scheme} scheme`, async () => {
      const { page, errors } = await open(scheme);
      const content = page.locator(".settings-screen-content");
      const shot = (name) => content.screenshot({ path: join(repoRoot, `build/account-panel-${name}-${scheme}.png`), animations: "disabled" });

      await field(page, "Email").fill("me@example.test");
      await field(page, "Password").fill("password1");
      await primary(page).click();
      await fail(page, "Invalid email or password");
      await idle(page);
      await shot("sign-in");

      await link(page, "Create account").click();
      await field(page, "Password").fill("short");
      await primary(page).click();
      await shot("sign-up");

      await field(page, "Password").fill("password1");
      await field(page, "Confirm password").fill("password1");
      await primary(page).click();
      await settle(page, "verification-required");
      await idle(page);
      await card(page).getByRole("button", { name: "Resend verification email" }).click();
      await settle(page);
      await idle(page);
      await shot("verify");

      await setAccount(page, {
        email: "me@example.test",
        currentDeviceId: "d1",
        devices: [
          { id: "d1", name: "This computer", platform: "macos", lastSeenAt: Date.UTC(2026, 11, 17, 9, 30) },
          { id: "d2", name: "Phone", platform: "ios" },
        ],
      });
      await page.locator(".tarnel-auth-identity").waitFor();
      // What the card said stays with the card.
      assert.equal(await noticeText(page).count(), 0);
      await shot("identity");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
