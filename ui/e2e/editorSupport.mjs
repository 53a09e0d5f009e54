// Helpers of the code-editor scenarios: an agent's reveal request opens a file in the editor,
// and the text the editor shows is read from its visible lines.
import { callAgentTool } from "./agentTool.mjs";
import { waitFor } from "./harness.mjs";

/** Asks the daemon, as an agent would, to open a file of the workspace in the code editor. */
export async function revealFile(daemon, workspaceId, filePath, line) {
  const reply = await callAgentTool(daemon, "lurvik_reveal_file", {
    workspace_id: workspaceId,
    file_path: filePath,
    ...(line ? { line } : {}),
  });
  if (reply.error || reply.result?.isError) throw new Error(`reveal failed: ${JSON.stringify(reply)}`);
}

export function pane(page, which = "primary") {
  return page.locator(`.editor-pane[data-pane="${which}"]`);
}

/** The text of the editor's rendered lines, in order (the file's first screenful). */
export async function editorText(page, which = "primary") {
  return pane(page, which)
    .locator(".view-lines")
    .evaluate((lines) =>
      [...lines.querySelectorAll(".view-line")]
        .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
        .map((line) => line.textContent.replace(/\u00a0/g, " "))
        .join("\n"),
    );
}

export async function waitForEditorText(page, predicate, what, which = "primary") {
  return waitFor(async () => predicate(await editorText(page, which)), { what });
}

export function tab(page, path, which = "primary") {
  return pane(page, which).locator(".editor-tab", {
    has: page.locator(".tab-label", { hasText: path.split("/").pop() }),
  });
}
