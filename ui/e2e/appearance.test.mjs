// The colour schemes reach the whole window: the frame, the connection screens, buttons and
// fields take their colours from the scheme in force, dark and light. Screenshots of the main
// views are kept for two schemes in both modes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  Cleanup,
  expectPageProblems,
  launchChromium,
  makeFixtureRepo,
  screenshot,
  startDaemon,
  waitFor,
} from "./harness.mjs";
import { addFakeDesktop } from "./fakeDesktop.mjs";

const schemes = ["tahoe", "pycharm", "github", "catppuccin", "solarized"];
const modes = ["dark", "light"];

describe("appearance", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;

  before(async () => {
    [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
  });
  after(() => cleanup.run());

  /** A page whose stored appearance is the scheme and mode, opened with `token`. */
  async function openIn(scheme, mode, token = daemon.token) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    cleanup.add(() => context.close());
    await context.addInitScript(
      ([s, m]) => {
        // The blank page a context starts with has no storage of its own.
        if (location.origin === "null") return;
        localStorage.setItem("lurvik.appearance.scheme", s);
        localStorage.setItem("lurvik.appearance.mode", m);
      },
      [scheme, mode],
    );
    const page = await context.newPage();
    if (token === null) expectPageProblems(page, /GET \S+\/api\/v1\/workspaces → 401$/);
    await page.goto(`${daemon.baseUrl}/${token === null ? "" : `?token=${encodeURIComponent(token)}`}`);
    await waitFor(
      () =>
        page.evaluate(
          ([s, m]) => document.documentElement.dataset.scheme === s && document.documentElement.dataset.theme === m,
          [scheme, mode],
        ),
      {
        what: `${scheme} ${mode} applied`,
      },
    );
    return { context, page };
  }

  /** Each part's computed colour beside the colour its token resolves to, as the page paints them. */
  const paintedAgainstTokens = (page, parts) =>
    page.evaluate((list) => {
      const probe = document.createElement("div");
      document.body.append(probe);
      const token = (name) => {
        probe.style.color = `var(${name})`;
        return getComputedStyle(probe).color;
      };
      const out = list.map(([selector, property, name]) => {
        const el = document.querySelector(selector);
        return [selector, property, el ? getComputedStyle(el)[property] : "missing", token(name)];
      });
      probe.remove();
      return out;
    }, parts);

  it("paints the welcome and pairing screens, buttons and fields with every scheme's tokens", async () => {
    for (const scheme of schemes) {
      for (const mode of modes) {
        const { context, page } = await openIn(scheme, mode);
        await page.getByRole("heading", { name: "Welcome to Lurvik v2" }).waitFor();
        const welcome = await paintedAgainstTokens(page, [
          [".main-region", "backgroundColor", "--canvas-bg"],
          [".welcome h1", "color", "--text-primary"],
          [".welcome .muted", "color", "--text-secondary"],
          [".btn-primary", "backgroundColor", "--accent"],
          [".btn:not(.btn-primary)", "color", "--text-primary"],
        ]);
        for (const [selector, property, painted, expected] of welcome)
          assert.equal(painted, expected, `${scheme} ${mode}: ${selector} ${property}`);
        await screenshot(page, `welcome-${scheme}-${mode}`);
        await context.close();
      }
    }
    for (const [scheme, mode] of [
      ["github", "light"],
      ["catppuccin", "dark"],
    ]) {
      const { context, page } = await openIn(scheme, mode, null);
      await page.getByRole("heading", { name: "Pairing Token Required" }).waitFor();
      const pairing = await paintedAgainstTokens(page, [
        [".centered", "backgroundColor", "--canvas-bg"],
        [".text-field", "backgroundColor", "--canvas-bg"],
        // The field has the focus: its border is the accent.
        [".text-field", "borderTopColor", "--accent"],
        [".error-line", "color", "--status-del"],
      ]);
      for (const [selector, property, painted, expected] of pairing)
        assert.equal(painted, expected, `${scheme} ${mode}: ${selector} ${property}`);
      await screenshot(page, `pairing-${scheme}-${mode}`);
      await context.close();
    }
  });

  // Every frame from the first one, as the page draws it: the root's appearance at each
  // animation frame, which runs before the frame is painted.
  function recordFrames() {
    if (location.origin === "null") return;
    window.__frames = [];
    const note = () => {
      window.__frames.push(document.documentElement?.getAttribute("data-theme") ?? null);
      if (window.__frames.length < 2000) requestAnimationFrame(note);
    };
    requestAnimationFrame(note);
  }

  it("paints its first frame in the appearance it shows: the saved one, else the system's or the desktop window's", async () => {
    const cases = [
      { saved: "light", system: "dark", expected: "light" },
      { saved: "dark", system: "light", expected: "dark" },
      { saved: null, system: "light", expected: "light" },
      { saved: "system", system: "dark", expected: "dark" },
      { saved: null, system: "dark", desktopWindow: "light", expected: "light" },
    ];
    for (const { saved, system, desktopWindow, expected } of cases) {
      const what = `saved ${saved}, system ${system}, desktop window ${desktopWindow ?? "none"}`;
      const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme: system });
      if (desktopWindow) await addFakeDesktop(context, daemon, { initialTheme: desktopWindow });
      if (saved)
        await context.addInitScript((mode) => {
          if (location.origin !== "null") localStorage.setItem("lurvik.appearance.mode", mode);
        }, saved);
      await context.addInitScript(recordFrames);
      const page = await context.newPage();
      await page.goto(`${daemon.baseUrl}/?token=${encodeURIComponent(daemon.token)}`);
      // Until the page has mounted and taken its colour scheme.
      await waitFor(
        () => page.evaluate(() => document.documentElement.dataset.scheme !== undefined && window.__frames.length > 10),
        { what: `the page settled (${what})` },
      );
      const frames = await page.evaluate(() => window.__frames);
      const painted = frames.filter((theme) => theme !== null);
      assert.ok(painted.length > 0, `${what}: no frame painted`);
      assert.deepEqual([...new Set(painted)], [expected], `${what}: frames ${painted.join(" ")}`);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), expected, what);
      await context.close();
    }
  });

  it("shows the main views in two schemes, dark and light", async () => {
    const repo = makeFixtureRepo({
      committed: {
        "src/app.ts": "export const a = 1;\nexport function f() {\n  return a;\n}\n",
        "README.md": "# Fixture\n",
      },
      worktree: {
        "src/app.ts": "export const a = 2;\nexport function f() {\n  return a + 1;\n}\n",
        "docs/new.md": "new\n",
      },
    });
    await daemon.registerWorkspace(repo);
    for (const scheme of ["github", "catppuccin"]) {
      for (const mode of modes) {
        const { context, page } = await openIn(scheme, mode);
        await page.getByRole("button", { name: "Review", exact: true }).click();
        await page.locator('.review-file-row[data-path="src/app.ts"]').click();
        await page.locator(".review-detail-path", { hasText: "src/app.ts" }).waitFor();
        await page.locator(".monaco-diff-editor").first().waitFor();
        await screenshot(page, `review-${scheme}-${mode}`);
        await page.getByRole("button", { name: "Git Graph", exact: true }).click();
        await page.locator(".git-graph-row, [data-testid='git-graph']").first().waitFor();
        await screenshot(page, `git-graph-${scheme}-${mode}`);
        await context.close();
      }
    }
  });
});
