import { render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import type { DiffHunk, ReviewNote } from "../api/wire";
import { GitChangesPanel } from "../gitChanges/GitChangesPanel";
import { initialAppData, useAppStore } from "../stores/appStore";
import { FileNotes } from "./FileNotes";
import { HunkStrip } from "./HunkStrip";
import { ReviewFileList } from "./ReviewFileList";
import { fileEntry } from "../stores/review/testEntries";

const hunk = (reviewed: boolean): DiffHunk => ({
  id: `h${reviewed}`,
  hunk_hash: `hash${reviewed}`,
  header: "@@ -1 +1 @@",
  old_start: 1,
  old_lines: 1,
  new_start: 1,
  new_lines: 1,
  additions: 1,
  deletions: 1,
  lines: [],
  patch_text: "",
  reviewed,
});
const note = (status: ReviewNote["status"]): ReviewNote => ({
  id: status,
  workspace_id: "w1",
  file_path: "a.ts",
  line_number: 3,
  hunk_hash: null,
  code_snippet: "",
  body: "why?",
  status,
  resolution_note: null,
  created_at_ms: 0,
  updated_at_ms: 0,
});
const none = () => {};

beforeEach(() => {
  const file = {
    path: "a.ts",
    old_path: null,
    status: "Modified" as const,
    additions: 1,
    deletions: 0,
    not_present: null,
  };
  useAppStore.setState({
    ...initialAppData(),
    activeWorkspaceId: "w1",
    gitStatus: {
      is_repo: true,
      branch: "main",
      head_sha: "0",
      ahead: 0,
      behind: 0,
      staged: [{ ...file, staged: true }],
      unstaged: [{ ...file, staged: false }],
    },
  });
});

// A screen reader announces a button by its name: a glyph alone ("+", "✓") says nothing.
describe("icon buttons are announced by the words of their tooltips", () => {
  it.each<[string, ReactElement, string[]]>([
    [
      "hunk strip",
      <HunkStrip
        hunks={[hunk(false), hunk(true)]}
        chosenHunkId={null}
        actionsAllowed
        onReveal={none}
        onToggleReviewed={none}
        onAddNote={none}
        onAction={none}
        onRedrawnUnderClick={none}
      />,
      [
        "Mark Hunk Reviewed",
        "Add Note on This Hunk",
        "Stage Hunk",
        "Unstage Hunk",
        "Discard Hunk (Undoable)",
        "Mark Hunk Unreviewed",
      ],
    ],
    [
      "file notes",
      <FileNotes notes={[note("Open"), note("Resolved")]} onReveal={none} onToggleResolved={none} onDelete={none} />,
      ["Mark Resolved", "Delete Note", "Reopen Note"],
    ],
    [
      "review file list",
      <ReviewFileList
        groups={[
          { group: "src", entries: [fileEntry("src/a.ts"), fileEntry("src/b.ts", { review_state: "Reviewed" })] },
        ]}
        selectedPath={null}
        openNotesByPath={new Map()}
        onSelect={none}
        onToggleReviewed={none}
      />,
      ["Mark File Reviewed", "Mark Unreviewed"],
    ],
    ["git changes panel", <GitChangesPanel />, ["Commit", "Unstage File", "Discard File Changes", "Stage File"]],
  ])("%s", (_what, view, names) => {
    render(view);
    expect(screen.queryAllByRole("button", { name: /^[^\p{L}]*$/u })).toEqual([]);
    for (const name of names) expect(screen.getAllByRole("button", { name }).length).toBeGreaterThan(0);
  });
});
