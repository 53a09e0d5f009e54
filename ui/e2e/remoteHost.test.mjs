// The remote host dialog with a stand-in desktop whose Tailscale discovery reports one
// machine, and whose tunnel to that machine leads to a second real daemon on loopback.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { addFakeDesktop, desktopCalls } from "./fakeDesktop.mjs";
import { Cleanup, expectPageProblems, launchChromium, screenshot, startDaemon, waitFor } from "./harness.mjs";
import { recordToasts, toastShown } from "./toasts.mjs";

const PEER_URL = "http://100.101.2.2:7420";

describe("remote host dialog", () => {
  const cleanup = new Cleanup();
  let local;
  let remote;
  let browser;

  before(async () => {
    local = await startDaemon();
    cleanup.add(() => local.stop());
    remote = await startDaemon();
    cleanup.add(() => remote.stop());
    browser = await launchChromium();
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  it("pairs with a discovered machine through its tunnel, switches back and forgets it", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 860 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: local.baseUrl });
    await addFakeDesktop(context, local, {
      tunnels: { [PEER_URL]: remote.baseUrl },
      answers: {
        get_local_host_status: {
          hostname: "studio-a",
          port: 7420,
          networkMode: "tailscale",
          token: "tok/a+b",
          tailscaleIp: "100.101.1.1",
          tailscaleDns: "studio-a.tail1234.ts.net",
          lanIp: null,
        },
        discover_tailscale_daemons: [
          {
            hostname: "build-box",
            dnsName: "build-box.tail1234.ts.net",
            tailscaleIp: "100.101.2.2",
            os: "linux",
            daemonVersion: "0.5.1",
            networkMode: "tailscale",
            port: 7420,
            sameUser: false,
          },
        ],
      },
    });
    const page = await context.newPage();
    await recordToasts(page);
    await page.goto(`${local.baseUrl}/`);
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    const dialog = page.getByRole("dialog", { name: "Remote Hosts" });

    const thisMachine = dialog.getByTestId("this-machine-row");
    await thisMachine.getByText("This computer (studio-a)").waitFor();
    await thisMachine.getByText("Local · Tailscale 100.101.1.1").waitFor();
    await thisMachine.getByText("Active").waitFor();
    const peerRow = dialog.getByTestId("remote-machine-row").filter({ hasText: "build-box" });
    await peerRow.getByText("Tailscale · 100.101.2.2").waitFor();
    assert.equal(
      await dialog.getByRole("switch", { name: "Share this computer on Tailscale" }).getAttribute("aria-checked"),
      "true",
    );
    await dialog.getByText("tail1234.ts.net", { exact: true }).waitFor();

    await dialog.getByRole("button", { name: "Copy Browser Link" }).click();
    await dialog.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(
      await page.evaluate(() => navigator.clipboard.readText()),
      "http://100.101.1.1:7420/#token=tok%2Fa%2Bb",
    );
    await screenshot(page, "remote-host-dialog");

    // Not the same Tailscale user: the remote daemon wants its token (its refusals are the test's).
    expectPageProblems(page, /GET \S+\/api\/v1\/host\/info → 401$/);
    await peerRow.getByRole("button", { name: "Connect" }).click();
    await dialog.getByText("Enter pairing token, or update Lurvik on build-box for 1-click connect.").waitFor();
    assert.deepEqual(await desktopCalls(page, "open_remote_tunnel"), [{ targetUrl: PEER_URL }]);
    await dialog.getByPlaceholder("Pairing token").fill("wrong-token");
    await dialog.getByPlaceholder("Pairing token").press("Enter");
    await dialog.getByText("Invalid pairing token.").waitFor();
    await screenshot(page, "remote-host-token-prompt");
    assert.equal(await page.evaluate(() => localStorage.getItem("lurvik.remote.hosts")), null);

    await dialog.getByPlaceholder("Pairing token").fill(remote.token);
    await dialog.getByPlaceholder("Pairing token").press("Enter");
    await dialog.waitFor({ state: "detached" });
    await toastShown(page, "Connected to build-box");
    await page.getByRole("heading", { name: /^Connected to / }).waitFor();
    const stored = await page.evaluate(() => [
      JSON.parse(localStorage.getItem("lurvik.remote.hosts")),
      JSON.parse(localStorage.getItem("lurvik.remote.activeTarget")),
    ]);
    assert.deepEqual(
      stored[0].map((h) => [h.id, h.label, h.baseUrl, h.token]),
      [[PEER_URL, "build-box", PEER_URL, remote.token]],
    );
    assert.deepEqual(stored[1], { baseUrl: PEER_URL, token: remote.token, label: "build-box" });

    // Connected: the row says so, and this machine's row offers the way back.
    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    await peerRow.getByText("Connected").waitFor();
    assert.equal(await peerRow.getByRole("button", { name: "Remove build-box" }).count(), 0);
    await thisMachine.getByRole("button", { name: "Switch" }).click();
    await dialog.waitFor({ state: "detached" });
    await toastShown(page, "Switched to this computer");
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("lurvik.remote.activeTarget")), null);

    // The saved machine can be forgotten; the row stays as a discovered one.
    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    await peerRow.getByRole("button", { name: "Remove build-box" }).click();
    await waitFor(async () => (await peerRow.getByRole("button", { name: "Remove build-box" }).count()) === 0, {
      what: "the remove button gone",
    });
    assert.equal(await page.evaluate(() => localStorage.getItem("lurvik.remote.hosts")), "[]");
    await context.close();
  });

  it("in a browser leads back from another daemon to the one that serves the page", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 860 } });
    const page = await context.newPage();
    await page.goto(`${local.baseUrl}/#token=${encodeURIComponent(local.token)}`);
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    const dialog = page.getByRole("dialog", { name: "Remote Hosts" });
    const home = dialog.getByTestId("this-machine-row");
    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    await home.getByText("Active").waitFor();

    await dialog.getByRole("button", { name: "Connect by address…" }).click();
    const address = dialog.getByPlaceholder("Host, Tailscale IP, or pairing URL");
    await address.fill(`${remote.baseUrl}/#token=${encodeURIComponent(remote.token)}`);
    await address.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: /^Connected to / }).waitFor();

    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    await home.getByRole("button", { name: "Switch" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    await home.getByText("Active").waitFor();
    await context.close();
  });

  it("connects by a typed address and asks for the token in the field below it", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 860 } });
    await addFakeDesktop(context, local);
    const page = await context.newPage();
    await page.goto(`${local.baseUrl}/`);
    await page.getByRole("button", { name: "Remote Host & Tailscale…" }).click();
    const dialog = page.getByRole("dialog", { name: "Remote Hosts" });
    await dialog.getByText("No other computers found on Tailscale yet.").waitFor();

    await dialog.getByRole("button", { name: "Connect by address…" }).click();
    const address = dialog.getByPlaceholder("Host, Tailscale IP, or pairing URL");
    await address.fill("ws://127.0.0.1:1");
    await address.press("Enter");
    await dialog.getByText("Enter a Tailscale IP, hostname, or pairing URL.").waitFor();

    // A loopback address needs no tunnel; without a token the daemon refuses quietly.
    expectPageProblems(page, /GET \S+\/api\/v1\/host\/info → 401$/);
    await address.fill(remote.baseUrl.replace("http://", ""));
    await address.press("Enter");
    const token = dialog.getByPlaceholder("Pairing token");
    await token.waitFor();
    assert.equal(await dialog.getByText("Invalid pairing token.").count(), 0);
    await token.fill(remote.token);
    await dialog.getByRole("button", { name: "Connect", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: /^Connected to / }).waitFor();
    assert.deepEqual(await desktopCalls(page, "open_remote_tunnel"), []);
    await context.close();
  });
});
