// The account service in Chromium against the loopback stand-in of the sync
// service: cross-origin requests under a strict page policy, with the
// session token read from the exposed "set-auth-token" header.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchChromium } from "../lib/chromium.mjs";
import { repoRoot } from "../lib/env.mjs";
import { pageBundle } from "../lib/page-bundle.mjs";
import { launchStandIn } from "../service/launch.mjs";

/** A page server whose only script is the bundled account service, under a policy without eval. */
async function servePage(bundle, connectOrigin) {
  const html = "<!doctype html><title>sync</title><script src=/sync.js></script>";
  const server = createServer((req, res) => {
    const policy = `default-src 'none'; script-src 'self'; connect-src ${connectOrigin()}`;
    if (req.url === "/sync.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(`(function(){${bundle}})();`);
    } else {
      res.writeHead(200, { "content-type": "text/html", "content-security-policy": policy });
      res.end(html);
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

describe("the account service in a browser", () => {
  let browser;
  let pageServer;
  let service;

  before(async () => {
    const bundle = await pageBundle(join(repoRoot, "web/sync/account.ts"), "TarnelSync");
    pageServer = await servePage(bundle, () => service.origin);
    service = await launchStandIn({ allowedOrigins: [pageServer.url] });
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await service?.close();
    await pageServer?.close();
  });

  it("signs up, registers the device, calls procedures and signs out across origins", async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
    await page.goto(`${pageServer.url}/`);
    const result = await page.evaluate(async (origin) => {
      const items = new Map();
      const invoke = async (cmd, args) => {
        const key = `${args.service}/${args.account}`;
        if (cmd === "keychain_get") return items.get(key) ?? null;
        if (cmd === "keychain_set") return void items.set(key, args.secret);
        if (cmd === "keychain_delete") return void items.delete(key);
        throw `unexpected ${cmd}`;
      };
      const account = TarnelSync.createAccountService(origin, { invoke });
      const signUp = await account.signUp("page@example.test", "correct horse battery");
      const stored = [...items.keys()].sort();
      const workspace = await account.api.workspaces.create({ name: "From the page" });
      const listed = await account.api.workspaces.list();
      await account.signOut();
      let wrong;
      try {
        await account.signIn("page@example.test", "not the password");
      } catch (error) {
        wrong = error.message;
      }
      return { signUp, stored, name: workspace.name, listed: listed.length, after: items.size, email: account.email(), wrong };
    }, service.origin);
    assert.deepEqual(result, {
      signUp: "signed-in",
      stored: ["app.tarnel/device.id", "app.tarnel/device.secret", "app.tarnel/session.bearer"],
      name: "From the page",
      listed: 1,
      after: 0,
      email: null,
      wrong: "Invalid email or password",
    });
    // The refused sign-in is the only failed request the page saw.
    assert.ok(errors.every((text) => /401/.test(text)), errors.join("\n"));
  });

  it("answers no page outside the allow-list, and no page at all on the control route", async () => {
    const request = (page, path) =>
      page.evaluate(
        async (url) => {
          const init = { method: "POST", headers: { "content-type": "application/json" }, body: "[]" };
          return fetch(url, init).then((response) => response.status, (error) => error.name);
        },
        `${service.origin}${path}`,
      );
    const allowed = await browser.newPage();
    await allowed.goto(`${pageServer.url}/`);
    assert.equal(await request(allowed, "/api/rpc/workspaces/list"), 401);
    assert.equal(await request(allowed, "/__control/counters"), "TypeError");

    const strangerServer = await servePage("", () => service.origin);
    try {
      const stranger = await browser.newPage();
      await stranger.goto(`${strangerServer.url}/`);
      assert.equal(await request(stranger, "/api/rpc/workspaces/list"), "TypeError");
    } finally {
      await strangerServer.close();
    }
  });
});
