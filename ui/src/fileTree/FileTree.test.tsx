import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { daemonClient } from "../api/daemonClient";
import { markListingCut } from "../api/listingCut";
import type { FileTreeNode } from "../api/wire";
import { useAppStore } from "../stores/appStore";
import { FileTree } from "./FileTree";

function file(path: string, git_status: FileTreeNode["git_status"] = null): FileTreeNode {
  return {
    name: path.split("/").pop()!,
    path,
    kind: "File",
    children: null,
    ignored: false,
    git_status,
    unreviewed_hunks: 0,
  };
}
function dir(path: string, children: FileTreeNode[]): FileTreeNode {
  return { ...file(path), kind: "Directory", children };
}

const rows = () => screen.queryAllByRole("treeitem");
const row = (path: string) => document.querySelector(`[role="treeitem"][data-path="${path}"]`) as HTMLElement;
const selectedPaths = () =>
  rows()
    .filter((r) => r.getAttribute("aria-selected") === "true")
    .map((r) => r.dataset.path);

function press(el: HTMLElement, init: PointerEventInit = {}) {
  fireEvent.pointerDown(el, { button: 0, ...init });
  fireEvent.pointerUp(window, { button: 0 });
  fireEvent.click(el, init);
}

beforeEach(() => {
  useAppStore.setState({
    activeWorkspaceId: "ws",
    workspaces: [
      {
        id: "ws",
        name: "w",
        root_path: "/r",
        is_git_repo: true,
        current_branch: "main",
        unreviewed_files: 0,
        changed_files: 0,
        last_opened_ms: 0,
      },
    ],
    tree: [
      dir("src", [file("src/a.ts", "Modified"), file("src/b.ts"), file("src/c.ts")]),
      dir("docs", [file("docs/x.md")]),
      file("README.md"),
    ],
    gitStatus: null,
  });
});

describe("FileTree view", () => {
  it("builds only the rows in view plus the overscan for a 15,000-entry folder", () => {
    const many = Array.from({ length: 15000 }, (_, i) => file(`src/f${i}.ts`));
    act(() => useAppStore.setState({ tree: [dir("src", many)] }));
    render(<FileTree />);
    // 600 px of 25 px rows, and 16 more below.
    expect(rows()).toHaveLength(24 + 16);
    expect((document.querySelector(".file-tree-sizer") as HTMLElement).style.height).toBe(`${15001 * 25}px`);
  }, 30000);

  it("says under the tree when the daemon listed only its first entries", () => {
    const { unmount } = render(<FileTree />);
    expect(screen.queryByRole("note")).toBeNull();
    unmount();
    const cut = [file("a.ts")];
    markListingCut(cut, 15000);
    act(() => useAppStore.setState({ tree: cut }));
    render(<FileTree />);
    expect(screen.getByRole("note").textContent).toBe("Showing the first 15,000 entries");
  });

  it("selects with clicks, ranges with Shift, toggles with Control", () => {
    render(<FileTree />);
    press(row("src/a.ts"));
    press(row("src/c.ts"), { shiftKey: true });
    expect(selectedPaths()).toEqual(["src/a.ts", "src/b.ts", "src/c.ts"]);
    press(row("src/b.ts"), { ctrlKey: true });
    expect(selectedPaths()).toEqual(["src/a.ts", "src/c.ts"]);
    expect(row("src/a.ts").querySelector('[data-testid="tree-status"]')?.textContent).toBe("M");
  });

  it("filters case-insensitively and opens every shown folder", () => {
    render(<FileTree />);
    fireEvent.change(screen.getByPlaceholderText("Filter files…"), { target: { value: "X.MD" } });
    expect(rows().map((r) => r.dataset.path)).toEqual(["docs", "docs/x.md"]);
  });

  it("Escape closes the menu, then empties the cut set, then clears the selection", () => {
    render(<FileTree />);
    const tree = screen.getByRole("tree");
    press(row("README.md"));
    fireEvent.keyDown(tree, { key: "x", ctrlKey: true });
    expect(row("README.md").style.opacity).toBe("0.55");
    fireEvent.contextMenu(row("README.md"), { clientX: 10, clientY: 10 });
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toContain("Paste");
    fireEvent.keyDown(tree, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(row("README.md").style.opacity).toBe("0.55");
    fireEvent.keyDown(tree, { key: "Escape" });
    expect(row("README.md").style.opacity).toBe("");
    expect(selectedPaths()).toEqual(["README.md"]);
    fireEvent.keyDown(tree, { key: "Escape" });
    expect(selectedPaths()).toEqual([]);
  });

  it("arrow keys start at the first or last row and walk the visible rows", () => {
    render(<FileTree />);
    const tree = screen.getByRole("tree");
    fireEvent.keyDown(tree, { key: "ArrowUp" });
    expect(selectedPaths()).toEqual(["README.md"]);
    fireEvent.keyDown(tree, { key: "ArrowUp", shiftKey: true });
    expect(selectedPaths()).toEqual(["docs", "README.md"]);
    fireEvent.keyDown(tree, { key: "ArrowRight" });
    expect(selectedPaths()).toEqual(["docs", "README.md"]);
  });

  it.each([
    ["selects the moved file once the tree has it", false, ["docs/README.md"]],
    ["keeps a row chosen while the reload was still under way", true, ["src/b.ts"]],
  ])("a paste %s", async (_, clickMeanwhile, expected) => {
    vi.spyOn(daemonClient, "renameEntry").mockResolvedValue({ ok: true } as never);
    let finishReload = () => {};
    const reload = () =>
      new Promise<void>((resolve) => {
        finishReload = () => {
          useAppStore.setState({
            tree: [
              dir("src", [file("src/a.ts"), file("src/b.ts"), file("src/c.ts")]),
              dir("docs", [file("docs/x.md"), file("docs/README.md")]),
            ],
          });
          resolve();
        };
      });
    useAppStore.setState({ refreshFileTree: reload, refreshGitAndReview: async () => {} });
    render(<FileTree />);
    const tree = screen.getByRole("tree");
    press(row("README.md"));
    fireEvent.keyDown(tree, { key: "x", ctrlKey: true });
    press(row("docs"));
    fireEvent.keyDown(tree, { key: "v", ctrlKey: true });
    await act(async () => {});
    if (clickMeanwhile) press(row("src/b.ts"));
    await act(async () => finishReload());
    expect(selectedPaths()).toEqual(expected);
  });
});
