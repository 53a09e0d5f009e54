// Pairing in a plain browser: no token, a wrong token, then the right one.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { rmSync } from "node:fs";
import {
  Cleanup,
  expectPageProblems,
  launchChromium,
  launchChromiumWithProfile,
  openApp,
  screenshot,
  startDaemon,
  tempDir,
} from "./harness.mjs";

describe("pairing", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;

  before(async () => {
    daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    browser = await launchChromium();
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  // Refused once, the page asks the daemon nothing more until a token is entered: no other
  // guarded route and no event socket retries, however long it waits.
  it("asks for a token when the link carries none, and nothing else", async () => {
    const sockets = [];
    const { context, page } = await openApp(browser, daemon, {
      token: null,
      beforeLoad: async (p) => {
        expectPageProblems(p, /GET \S+\/api\/v1\/workspaces → 401$/);
        p.on("websocket", (ws) => sockets.push(ws.url()));
        await p.clock.install();
      },
    });
    await page.getByRole("heading", { name: "Pairing Token Required" }).waitFor();
    await page.getByRole("alert").filter({ hasText: "missing authentication token" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Connect" }).isDisabled(), true);
    await page.clock.runFor(60_000);
    assert.ok(sockets.length <= 1, `the event socket was tried ${sockets.length} times`);
    assert.equal(await page.getByTestId("ws-status").textContent(), "not paired");
    const hint = page.getByText("lurvik-daemon --pairing-info");
    const lines = await hint.evaluate((el) => el.getClientRects().length);
    assert.equal(lines, 1, "the command stays on one line");
    await screenshot(page, "pairing-no-token");
    await context.close();
  });

  it("shows the daemon's refusal for a wrong token and never keeps the token in the address", async () => {
    const { context, page } = await openApp(browser, daemon, {
      token: "not-the-token",
      beforeLoad: (p) => expectPageProblems(p, /GET \S+\/api\/v1\/workspaces → 401$/),
    });
    await page.getByRole("alert").filter({ hasText: "invalid authentication token" }).waitFor();
    assert.ok(!page.url().includes("token"), `address still carries the token: ${page.url()}`);
    await screenshot(page, "pairing-wrong-token");

    await page.getByLabel("Pairing token").fill(daemon.token);
    await page.getByRole("button", { name: "Connect" }).click();
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    await screenshot(page, "pairing-accepted-welcome");

    // The token entered is remembered for this origin: a reload does not ask again.
    await page.reload();
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    await context.close();
  });

  it("takes the token from the fragment as well and removes it at once", async () => {
    const { context, page } = await openApp(browser, daemon, { viaHash: true });
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    assert.ok(!page.url().includes("token"), `address still carries the token: ${page.url()}`);
    await page.getByText("connected", { exact: true }).waitFor();
    await screenshot(page, "welcome-no-workspace");
    await context.close();
  });

  it("keeps the token through reloads of the tab, never into the next browser session", async () => {
    const profile = tempDir("profile");
    cleanup.add(() => rmSync(profile, { recursive: true, force: true }));
    const session = await launchChromiumWithProfile(profile);
    const page = session.pages()[0] ?? (await session.newPage());
    await page.goto(`${daemon.baseUrl}/#token=${encodeURIComponent(daemon.token)}`);
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    assert.ok(!page.url().includes("token"), `address still carries the token: ${page.url()}`);
    await page.reload();
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    const persisted = await page.evaluate(() => Object.keys(localStorage).map((key) => localStorage.getItem(key)));
    assert.ok(!persisted.includes(daemon.token), "the token is in the origin's persistent storage");
    await session.close();

    // The same profile, as after a restart of the browser: it pairs again.
    const next = await launchChromiumWithProfile(profile);
    cleanup.add(() => next.close());
    const later = next.pages()[0] ?? (await next.newPage());
    expectPageProblems(later, /GET \S+\/api\/v1\/workspaces → 401$/);
    await later.goto(`${daemon.baseUrl}/`);
    await later.getByRole("heading", { name: "Pairing Token Required" }).waitFor();
    await next.close();
  });
});
