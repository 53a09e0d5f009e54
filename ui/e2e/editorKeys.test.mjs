// The page's keys with the focus in a code editor: each of the key table's page bindings,
// pressed in the code editor and in the review diff, reaches the page and leaves the file
// as it was (the editor's own bindings once took Ctrl+K as the start of a chord and typed
// what followed into the file).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Cleanup, launchChromium, makeFixtureRepo, openApp, startDaemon, waitFor } from "./harness.mjs";
import { pane, revealFile, tab, waitForEditorText } from "./editorSupport.mjs";
import table from "../src/shared/keyBindings.json" with { type: "json" };

const FILE = "src/graph.h";
const committed = Array.from({ length: 12 }, (_, i) => `int graph_${i + 1}();`).join("\n") + "\n";
const changed = committed.replace("int graph_3();", "int graph_3(int depth);");

// Keys the focused text answers (editing, clipboard, find, submit) or the window itself
// (quit, close window), and Remote Host, which only the desktop binds (a browser reloads).
const notPageKeys = new Set([
  "undo",
  "redo",
  "cut",
  "copy",
  "paste",
  "select_all",
  "terminal_find",
  "submit_text",
  "quit",
  "close_window",
  "remote_host",
]);
const pageBindings = table.bindings.filter((b) => !notPageKeys.has(b.id));

const KEY_NAMES = { ",": "Comma", "\\": "Backslash", "`": "Backquote", "=": "Equal", "-": "Minus" };

/** The table's "CmdOrCtrl+Shift+K" as the keyboard of the browser under test types it. */
function typedChord(keys) {
  const parts = keys.split("+");
  const key = parts.pop() || "+";
  const name =
    KEY_NAMES[key] ?? (/^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : /^[0-9]$/.test(key) ? `Digit${key}` : key);
  return [...parts.map((m) => (m === "CmdOrCtrl" || m === "Ctrl" ? "Control" : m)), name].join("+");
}

const palette = (page) => page.getByLabel("Command Palette");
// What the page shows once it has answered a key, where that is quick to see.
const shown = {
  command_palette: palette,
  quick_open: palette,
  command_list: palette,
  workspace_search: palette,
  open_settings: (page) => page.getByRole("button", { name: "Increase font size" }),
  workspace_switcher: (page) => page.getByRole("dialog", { name: "Workspaces" }),
  toggle_terminal: (page) => page.getByLabel("Integrated Terminal"),
};
const shownInCode = {
  ...shown,
  mode_review: (page) => page.getByTestId("review-view"),
  toggle_split: (page) => pane(page, "split"),
};
const shownInReview = {
  ...shown,
  mode_code: (page) => pane(page),
  mark_reviewed: (page) => page.locator(`.review-file-row[data-path="${FILE}"]`).getByTitle("Mark Unreviewed"),
};

describe("page keys in the code editors", () => {
  const cleanup = new Cleanup();
  let daemon;
  let browser;
  let repo;
  let workspaceId;

  before(async () => {
    repo = makeFixtureRepo({ committed: { [FILE]: committed }, worktree: { [FILE]: changed } });
    [daemon, browser] = await Promise.all([startDaemon(), launchChromium()]);
    cleanup.add(() => daemon.stop());
    cleanup.add(() => browser.close());
    workspaceId = (await daemon.registerWorkspace(repo)).id;
  });
  after(() => cleanup.run());

  const onDisk = () => readFileSync(join(repo, FILE), "utf8");

  /** Presses each page key with the focus in an editor `focus` opens on a fresh page. */
  async function pressEach(focus, expected, unsaved) {
    for (const binding of pageBindings) {
      const chord = typedChord(binding.keys);
      const { context, page } = await openApp(browser, daemon);
      try {
        await focus(page);
        await page.keyboard.press(chord);
        const answer = expected[binding.id];
        if (answer)
          await answer(page)
            .waitFor({ timeout: 15000 })
            .catch(() => assert.fail(`${chord} (${binding.id}) did not reach the page`));
        // Typed after the palette opened, as a user looking for a command would.
        if (answer === palette) await page.keyboard.type("Dark Mode");
        assert.equal(await unsaved(page).count(), 0, `${chord} (${binding.id}) edited the file in the editor`);
        assert.equal(onDisk(), changed, `${chord} (${binding.id}) changed the file on disk`);
      } finally {
        await context.close();
      }
    }
  }

  it("leaves the file unchanged when the focus is in the code editor", async () => {
    await pressEach(
      async (page) => {
        await page.getByText("connected", { exact: true }).waitFor();
        await revealFile(daemon, workspaceId, FILE);
        await waitForEditorText(page, (text) => text.includes("graph_3(int depth)"), "the file's text");
        await pane(page).locator(".view-line").nth(2).click();
        await waitFor(() => page.evaluate(() => document.activeElement?.closest(".monaco-editor") != null), {
          what: "the editor's focus",
        });
      },
      shownInCode,
      (page) => tab(page, FILE).locator(".tab-dot.dirty"),
    );
  });

  it("leaves the file unchanged when the focus is in the review diff", async () => {
    await pressEach(
      async (page) => {
        await page.getByRole("button", { name: "Review", exact: true }).click();
        await page.locator(`.review-file-row[data-path="${FILE}"]`).click();
        const right = page.locator(".review-diff-editor .editor.modified");
        await right.locator(".view-line", { hasText: "graph_3(int depth)" }).click();
        await waitFor(() => page.evaluate(() => document.activeElement?.closest(".editor.modified") != null), {
          what: "the diff's focus",
        });
      },
      shownInReview,
      (page) => page.locator(".review-diff-unsaved"),
    );
    // The marks the key made are the daemon's; none stays for a later run.
    const overview = await daemon.api(`/api/v1/workspaces/${workspaceId}/review/overview`);
    assert.equal(overview.reviewed_hunks, 1);
  });
});
