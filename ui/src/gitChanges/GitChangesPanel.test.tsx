import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/apiError";
import { daemonClient } from "../api/daemonClient";
import type { GitChangedFile, GitStatusSummary } from "../api/wire";
import { initialAppData, useAppStore } from "../stores/appStore";
import { CHANGES_ROW_HEIGHT, CHANGES_SECTION_HEIGHT, GitChangesPanel } from "./GitChangesPanel";

const file = (path: string, staged: boolean): GitChangedFile => ({
  path,
  old_path: null,
  status: "Modified",
  additions: 1,
  deletions: 0,
  staged,
  not_present: null,
});
const status = (over: Partial<GitStatusSummary> = {}): GitStatusSummary => ({
  is_repo: true,
  branch: "main",
  head_sha: "0".repeat(40),
  ahead: 0,
  behind: 0,
  staged: [file("s.txt", true)],
  unstaged: [file("a.txt", false), file("b.txt", false)],
  ...over,
});

let refresh: ReturnType<typeof vi.fn<() => Promise<void>>>;
let ownWrites: string[];
beforeEach(() => {
  refresh = vi.fn<() => Promise<void>>(async () => {});
  ownWrites = [];
  useAppStore.setState({
    ...initialAppData(),
    activeWorkspaceId: "w1",
    gitStatus: status(),
    refreshGitAndReview: refresh,
    // The daemon's events of the panel's own writes must not reload again.
    ownGitWrite: async <T,>(send: () => Promise<T>) => {
      ownWrites.push("write");
      return send();
    },
  });
});

const toasts = () => useAppStore.getState().toasts.map((t) => `${t.kind}: ${t.message}`);
const settle = () => act(async () => {});

describe("GitChangesPanel", () => {
  it("stages every unstaged path in one request, then reloads", async () => {
    const stage = vi.spyOn(daemonClient, "stageFiles").mockResolvedValue({ ok: true });
    render(<GitChangesPanel />);
    fireEvent.click(screen.getByText("Stage All"));
    await settle();
    expect(stage.mock.calls).toEqual([["w1", { paths: ["a.txt", "b.txt"] }]]);
    expect(ownWrites).toEqual(["write"]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["stageFiles", "Stage File", new ApiError(500, "internal", "index is locked"), "error: index is locked"],
    ["stageFiles", "Stage File", new Error(""), "error: Stage failed"],
    ["unstageFiles", "Unstage File", new Error(""), "error: Unstage failed"],
    ["discardFiles", "Discard File Changes", new Error(""), "error: Discard failed"],
  ] as const)("a failed %s is one error toast", async (method, title, failure, toast) => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    vi.spyOn(daemonClient, method).mockRejectedValue(failure);
    render(<GitChangesPanel />);
    fireEvent.click(screen.getAllByTitle(title)[0]);
    await settle();
    expect(toasts()).toEqual([toast]);
    expect(refresh).not.toHaveBeenCalled();
  });

  it("takes a commit once the stage has answered, while the reload after it still waits", async () => {
    vi.spyOn(daemonClient, "stageFiles").mockResolvedValue({ ok: true });
    const commit = vi
      .spyOn(daemonClient, "commit")
      .mockResolvedValue({ sha: "abcdef0123456789abcdef0123456789abcdef01" });
    refresh.mockImplementation(() => new Promise<void>(() => {}));
    render(<GitChangesPanel />);
    fireEvent.click(screen.getAllByTitle("Stage File")[0]);
    await settle();
    expect(refresh).toHaveBeenCalledTimes(1);
    const box = screen.getByPlaceholderText("Commit message (Ctrl+Enter to commit)…");
    fireEvent.change(box, { target: { value: "Fix it" } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await settle();
    expect(commit.mock.calls).toEqual([["w1", { message: "Fix it", amend: false }]]);
  });

  it("says why Ctrl+Enter commits nothing, and sends nothing", async () => {
    const commit = vi.spyOn(daemonClient, "commit");
    useAppStore.setState({ gitStatus: status({ staged: [] }) });
    render(<GitChangesPanel />);
    const box = screen.getByPlaceholderText("Commit message (Ctrl+Enter to commit)…");
    fireEvent.change(box, { target: { value: "Fix it" } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await settle();
    expect(toasts()).toEqual(["info: Nothing staged to commit: stage changes first, or amend HEAD"]);
    expect(commit).not.toHaveBeenCalled();
  });

  it("shows the reason the status could not be read, not an earlier status", () => {
    useAppStore.setState({ changesFailure: "not a git repository at '/gone': failed to resolve path" });
    render(<GitChangesPanel />);
    expect(screen.getByRole("alert").textContent).toContain("failed to resolve path");
    expect(screen.queryByText("a.txt")).toBeNull();
  });

  it("keeps each workspace's message apart, across the panel's unmounting, until it is committed", async () => {
    vi.spyOn(daemonClient, "commit").mockResolvedValue({ sha: "abcdef0123456789abcdef0123456789abcdef01" });
    const box = () => screen.getByPlaceholderText<HTMLTextAreaElement>("Commit message (Ctrl+Enter to commit)…");
    const shown = render(<GitChangesPanel />);
    fireEvent.change(box(), { target: { value: "First, half" } });
    act(() => useAppStore.setState({ activeWorkspaceId: "w2" }));
    expect(box().value).toBe("");
    fireEvent.change(box(), { target: { value: "Second" } });
    shown.unmount();

    act(() => useAppStore.setState({ activeWorkspaceId: "w1" }));
    render(<GitChangesPanel />);
    expect(box().value).toBe("First, half");
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await settle();
    expect(box().value).toBe("");
    act(() => useAppStore.setState({ activeWorkspaceId: "w2" }));
    expect(box().value).toBe("Second");
    act(() => useAppStore.setState({ activeWorkspaceId: "w1" }));
    expect(box().value).toBe("");
  });

  it("asks before discarding and sends nothing when declined", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const discard = vi.spyOn(daemonClient, "discardFiles").mockResolvedValue({ ok: true });
    render(<GitChangesPanel />);
    fireEvent.click(screen.getAllByTitle("Discard File Changes")[1]);
    expect(confirm).toHaveBeenCalledWith('Discard changes in "b.txt"?');
    expect(discard).not.toHaveBeenCalled();
  });

  it("commits the trimmed message with Ctrl+Enter and reports the short hash", async () => {
    const commit = vi
      .spyOn(daemonClient, "commit")
      .mockResolvedValue({ sha: "abcdef0123456789abcdef0123456789abcdef01" });
    render(<GitChangesPanel />);
    const box = screen.getByPlaceholderText("Commit message (Ctrl+Enter to commit)…");
    fireEvent.change(box, { target: { value: "   " } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    expect(commit).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: "  Fix it \n" } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await settle();
    expect(commit.mock.calls).toEqual([["w1", { message: "Fix it", amend: false }]]);
    expect(toasts()).toEqual(["info: Committed abcdef0"]);
    expect((box as HTMLTextAreaElement).value).toBe("");
  });

  it("keeps a refused commit's reason in view, every line of it, until dismissed or tried again", async () => {
    const reason = "the pre-commit hook exited with 1; the commit was not made:\nlint: 2 problems\na.txt:1 tab";
    const commit = vi.spyOn(daemonClient, "commit").mockRejectedValue(new ApiError(409, "conflict", reason));
    render(<GitChangesPanel />);
    const box = screen.getByPlaceholderText<HTMLTextAreaElement>("Commit message (Ctrl+Enter to commit)…");
    fireEvent.change(box, { target: { value: "Fix it" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await settle();
    expect(toasts()).toEqual(["error: Commit failed"]);
    expect(screen.getByRole("alert").textContent).toBe(reason);
    expect(box.value).toBe("Fix it");
    expect(refresh).not.toHaveBeenCalled();

    act(() => useAppStore.setState({ activeWorkspaceId: "w2" }));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => useAppStore.setState({ activeWorkspaceId: "w1" }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();

    commit.mockResolvedValue({ sha: "abcdef0123456789abcdef0123456789abcdef01" });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lets a refused commit's reason go with the next reading of the status", async () => {
    vi.spyOn(daemonClient, "commit").mockRejectedValue(new ApiError(500, "internal", "cannot lock ref 'HEAD'"));
    render(<GitChangesPanel />);
    fireEvent.change(screen.getByPlaceholderText("Commit message (Ctrl+Enter to commit)…"), {
      target: { value: "Fix it" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("cannot lock ref 'HEAD'");
    act(() => useAppStore.setState({ gitStatus: status() }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports a commit as made when the reload after it fails, and the reload's failure apart", async () => {
    vi.spyOn(daemonClient, "commit").mockResolvedValue({ sha: "abcdef0123456789abcdef0123456789abcdef01" });
    refresh.mockRejectedValue(new ApiError(500, "internal", "status unavailable"));
    render(<GitChangesPanel />);
    const box = screen.getByPlaceholderText("Commit message (Ctrl+Enter to commit)…");
    fireEvent.change(box, { target: { value: "Fix it" } });
    fireEvent.click(screen.getByRole("button", { name: "Commit" }));
    await settle();
    expect(toasts()).toEqual(["info: Committed abcdef0", "error: status unavailable"]);
    expect((box as HTMLTextAreaElement).value).toBe("");
  });

  it.each([
    [status({ staged: [] }), false, true],
    [status({ staged: [] }), true, false],
    [status(), false, false],
  ])("with nothing staged only an amend may commit (%#)", (s, amend, disabled) => {
    useAppStore.setState({ gitStatus: s });
    render(<GitChangesPanel />);
    fireEvent.change(screen.getByPlaceholderText("Commit message (Ctrl+Enter to commit)…"), {
      target: { value: "msg" },
    });
    if (amend) fireEvent.click(screen.getByLabelText("Amend HEAD"));
    expect((screen.getByRole("button", { name: "Commit" }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it.each([
    [null, "No repository status loaded."],
    [status({ is_repo: false }), "This workspace is not a Git repository."],
  ])("shows only a notice without a repository (%#)", (s, text) => {
    useAppStore.setState({ gitStatus: s });
    render(<GitChangesPanel />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("GitChangesPanel of a large change", () => {
  it("builds the rows in view, follows the scroll, and stages a row found by scrolling", async () => {
    const unstaged = Array.from({ length: 2735 }, (_, i) => file(`crate${i % 22}/f${i}.rs`, false));
    useAppStore.setState({ gitStatus: status({ staged: [], unstaged }) });
    const stage = vi.spyOn(daemonClient, "stageFiles").mockResolvedValue({ ok: true });
    const { container } = render(<GitChangesPanel />);
    const shown = () => [...container.querySelectorAll(".git-panel-row")].map((r) => r.getAttribute("data-path"));
    expect(shown().length).toBeGreaterThan(10);
    expect(shown().length).toBeLessThan(80);
    expect(screen.getByText("UNSTAGED (2735)")).toBeTruthy();

    const scroller = container.querySelector<HTMLElement>(".git-panel-lists")!;
    scroller.scrollTop = 2 * CHANGES_SECTION_HEIGHT + 2400 * CHANGES_ROW_HEIGHT;
    fireEvent.scroll(scroller);
    expect(shown()).toContain(unstaged[2400].path);
    expect(shown()).not.toContain(unstaged[0].path);
    const row = container.querySelector(`.git-panel-row[data-path="${unstaged[2400].path}"]`)!;
    fireEvent.click(row.querySelector('[title="Stage File"]')!);
    await settle();
    expect(stage.mock.calls).toEqual([["w1", { paths: [unstaged[2400].path] }]]);
  });
});
