// The main window's title row while the connection is lost: with the "Reconnecting" pill
// shown, from the window's smallest width up, every control keeps its size and none lies
// over another or past the room the window's own buttons leave (the round appearance
// button stays round). Screenshots of the row at each width.
import assert from "node:assert/strict";
import { renameSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { addFakeDesktop } from "./fakeDesktop.mjs";
import {
  Cleanup,
  artifactsDir,
  expectPageProblems,
  git,
  launchChromium,
  makeFixtureRepo,
  startDaemon,
  tempDir,
  waitFor,
} from "./harness.mjs";

// The faults of the row as laid out, as a list of texts.
function titleRowFaults() {
  const row = document.querySelector("[data-testid=top-bar]");
  const box = row.getBoundingClientRect();
  const style = getComputedStyle(row);
  const start = box.left + parseFloat(style.paddingLeft);
  const end = box.right - parseFloat(style.paddingRight);
  const name = (e) => e.getAttribute("aria-label") || e.title || e.className;
  const shown = [...row.querySelectorAll("button, .ws-status-pill, .top-bar-mark")].filter(
    (e) => e.getClientRects().length > 0,
  );
  const faults = [];
  shown.forEach((e, i) => {
    const r = e.getBoundingClientRect();
    if (r.left < start - 0.5 || r.right > end + 0.5) faults.push(`${name(e)} outside the row`);
    if (e.classList.contains("top-bar-round") && Math.abs(r.width - r.height) > 0.5)
      faults.push(`${name(e)} squeezed to ${r.width}x${r.height}`);
    for (const other of shown.slice(i + 1)) {
      const o = other.getBoundingClientRect();
      if (r.left < o.right - 0.5 && o.left < r.right - 0.5) faults.push(`${name(e)} over ${name(other)}`);
    }
  });
  return faults;
}

describe("title row", () => {
  const cleanup = new Cleanup();
  after(() => cleanup.run());

  it("keeps its controls whole and apart beside the Reconnecting pill at every width", async () => {
    const fixture = makeFixtureRepo({ committed: { "a.txt": "a\n" } });
    git(fixture, "branch", "-m", "master");
    const repo = join(tempDir("title-row"), "ninja");
    renameSync(fixture, repo);
    const daemon = await startDaemon();
    cleanup.add(() => daemon.stop());
    await daemon.registerWorkspace(repo);
    const browser = await launchChromium();
    cleanup.add(() => browser.close());

    const widths = [960, 1100, 1280, 1440, 1920];
    const pages = [];
    for (const width of widths) {
      const context = await browser.newContext({ viewport: { width, height: 600 } });
      cleanup.add(() => context.close());
      await addFakeDesktop(context, daemon);
      // Three window buttons and the menu button on the right, as GTK's default layout has them.
      await context.addInitScript(() => {
        if (window.lurvikDesktop) window.lurvikDesktop.titlebarInsets = { left: 12, right: 150 };
      });
      const page = await context.newPage();
      await page.goto(`${daemon.baseUrl}/`);
      await waitFor(
        () =>
          page.evaluate(
            () =>
              document.querySelector("[data-testid=top-bar]")?.textContent.includes("ninja") &&
              document.querySelector(".editor-area") !== null,
          ),
        { what: `the workspace at ${width} px` },
      );
      // The workspace's first requests answered, so that only the lost connection fails.
      await page.waitForLoadState("networkidle");
      pages.push({ width, page });
    }

    // Whatever the pages were asking when the daemon stopped fails on the network.
    for (const { page } of pages) expectPageProblems(page, /^request failed: .* \(net::ERR_[A-Z_]+\)$/);
    await daemon.stop();
    const found = {};
    for (const { width, page } of pages) {
      await waitFor(
        () =>
          page.evaluate(() =>
            /reconnecting/i.test(document.querySelector("[data-testid=ws-status]")?.textContent ?? ""),
          ),
        { what: `the Reconnecting pill at ${width} px` },
      );
      let faults = [];
      // Laid out again once the pill is in.
      await waitFor(async () => (faults = await page.evaluate(titleRowFaults)).length === 0, {
        what: `a title row without faults at ${width} px`,
        timeoutMs: 3000,
      }).catch(() => {});
      await page.screenshot({
        path: join(artifactsDir, `title-row-reconnecting-${width}.png`),
        clip: { x: 0, y: 0, width, height: 40 },
      });
      if (faults.length > 0) found[width] = faults;
    }
    assert.deepEqual(found, {});
  });
});
