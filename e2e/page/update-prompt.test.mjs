// The update prompt in the built page with the fake shell: the silent check
// at start-up offers the update, and nothing is installed until the click.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBuiltApp, servedInChromium } from "../lib/chromium.mjs";

describe("the update prompt", () => {
  const site = servedInChromium();

  /** The app started with `updater` set on the fake shell's update feed. */
  async function start(updater, storage = {}) {
    return openBuiltApp(site, {
      seed: ({ updater, storage }) => {
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        Object.assign(window.__tarnelFakeShell.facilities.updater, updater);
      },
      arg: { updater, storage },
      ready: "main.app-shell",
    });
  }

  const fake = (page) => page.evaluate(() => window.__tarnelFakeShell.facilities.updater);

  it("offers the update found by the silent check, and installs and restarts only on the click", async () => {
    const page = await start({ offer: { version: "0.4.0", body: "Faster start-up" }, chunks: [400, 600], contentLength: 1000 });
    const region = page.getByTestId("update-prompt");
    await region.getByText("Tarnel 0.4.0 is available").waitFor();
    assert.equal(await region.getAttribute("aria-live"), "polite");
    await region.getByText("Faster start-up").waitFor();
    assert.deepEqual((await fake(page)).installed, [], "a silent check never downloads");

    await region.getByRole("button", { name: "Download and Restart" }).click();
    await region.getByText("Restarting Tarnel…").waitFor();
    const after = await fake(page);
    assert.deepEqual(after.installed, ["0.4.0"]);
    assert.equal(after.restarts, 1);
  });

  it("shows a failed download with its text; Later hides the prompt", async () => {
    const page = await start({ offer: { version: "0.4.0" }, downloadError: "The update was signed with another key" });
    const region = page.getByTestId("update-prompt");
    await region.getByRole("button", { name: "Download and Restart" }).click();
    await region.getByText("Update failed").waitFor();
    await region.getByText("The update was signed with another key").waitFor();
    assert.equal((await fake(page)).restarts, 0);
    await region.getByRole("button", { name: "Later" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=update-prompt]").textContent === "");
  });

  it("checks nothing when automatic checks are off, and shows no failed check", async () => {
    const off = await start({ offer: { version: "0.4.0" } }, { "tarnel.autoUpdateCheck": "false" });
    await off.waitForTimeout(300);
    assert.equal(await off.getByTestId("update-prompt").textContent(), "");
    assert.ok(!(await off.evaluate(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "plugin:updater|check"))));

    const failing = await start({ checkError: "Could not fetch a valid release JSON from the remote" });
    await failing.waitForFunction(() => window.__tarnelFakeShell.calls.some((c) => c.cmd === "plugin:updater|check"));
    await failing.waitForTimeout(200);
    assert.equal(await failing.getByTestId("update-prompt").textContent(), "");
  });
});
