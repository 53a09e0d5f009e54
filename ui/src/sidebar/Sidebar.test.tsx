import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { GitStatusSummary } from "../api/wire";
import { initialAppData, useAppStore } from "../stores/appStore";
import { Sidebar } from "./Sidebar";

const status = {
  is_repo: true,
  branch: "main",
  head_sha: null,
  ahead: 0,
  behind: 0,
  staged: [{ path: "a", old_path: null, status: "Modified", additions: 1, deletions: 0, staged: true }],
  unstaged: [{ path: "b", old_path: null, status: "Modified", additions: 1, deletions: 0, staged: false }],
} as GitStatusSummary;

beforeEach(() => useAppStore.setState({ ...initialAppData(), sidebarTab: "git", gitStatus: status }));

describe("Sidebar", () => {
  it.each([
    ["counts the changes of the status it shows", null, "Changes2"],
    ["counts nothing from a status whose renewal failed", "git error: failed to inflate loose object", "Changes"],
  ])("%s", (_what, changesFailure, tab) => {
    useAppStore.setState({ changesFailure });
    render(<Sidebar changesPanel={null} />);
    expect(screen.getByRole("button", { name: /^Changes/ }).textContent).toBe(tab);
  });
});
