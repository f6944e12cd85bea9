// The account panel in WebKitGTK: the e-mail input's own type check gives
// the panel's "Enter a valid email address.", a refused form moves the
// focus to the first bad field, and a form switch moves it to the address.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchMounted } from "../lib/app-process.mjs";
import { isolatedEnv } from "../lib/env.mjs";

describe("the account panel in the real app", () => {
  let app;
  let sandbox;

  before(async () => {
    sandbox = isolatedEnv();
    app = await launchMounted(sandbox, { onboard: true });
  });

  after(async () => {
    await app?.stop();
    sandbox?.cleanup();
  });

  const type = async (selector, text) => {
    const found = await app.webdriver("POST", "/element", { using: "css selector", value: selector });
    const id = Object.values(found)[0];
    await app.webdriver("POST", `/element/${id}/clear`, {});
    await app.webdriver("POST", `/element/${id}/value`, { text });
  };
  const fieldErrors = () =>
    app.execute(`return [...document.querySelectorAll(".tarnel-auth-card [data-part='error-text']")].map((e) => e.textContent)`);
  const focusedLabel = () => app.execute("return document.activeElement?.labels?.[0]?.textContent ?? null");

  it("checks the address with the engine's own rule and moves the focus", async () => {
    await app.execute(`window.__TARNEL_INTERNALS__.dispatch("tarnel://open-settings", JSON.stringify("account"))`);
    await app.waitFor("return document.querySelector('.tarnel-auth-card form') !== null");

    for (const [address, expected] of [
      ["not an address", ["Enter a valid email address.", "Enter your password."]],
      ["two@at@signs.test", ["Enter a valid email address.", "Enter your password."]],
      ["me@example.test", ["Enter your password."]],
    ]) {
      await type(".tarnel-auth-card input[type='email']", address);
      await app.click(".tarnel-auth-card .tarnel-auth-primary");
      await app.waitFor("return document.querySelector(\".tarnel-auth-card [data-part='error-text']\") !== null");
      assert.deepEqual(await fieldErrors(), expected, address);
      assert.equal(await focusedLabel(), expected.length === 2 ? "Email" : "Password");
    }

    await app.click("//*[contains(@class,'tarnel-auth-links')]//button[normalize-space(.)='Forgot password?']", "xpath");
    await app.waitFor("return document.querySelector('.tarnel-auth-card h3')?.textContent === 'Reset your password'");
    await app.waitFor("return document.activeElement?.labels?.[0]?.textContent === 'Email'");
    assert.deepEqual(await fieldErrors(), []);
    assert.equal(await app.execute("return document.querySelector('.tarnel-auth-card input').value"), "me@example.test");
  });
});
