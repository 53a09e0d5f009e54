import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { daemonClient } from "../../api/daemonClient";
import type { BrowseDirResp, DiscoveredProject } from "../../api/wire";
import { initialAppData, useAppStore } from "../../stores/appStore";
import { HostProjectBrowser } from "./HostProjectBrowser";

const project = (
  name: string,
  registered: string | null,
  over: Partial<DiscoveredProject> = {},
): DiscoveredProject => ({
  name,
  root_path: `/h/${name}`,
  source: "T3Project",
  parent_project: null,
  current_branch: null,
  registered_workspace_id: registered,
  updated_at_ms: 0,
  ...over,
});
const listing = (path: string): BrowseDirResp => ({
  current_path: path,
  parent_path: "/",
  home_path: path,
  shortcuts: [],
  entries: [],
});
const settle = () => act(async () => {});

let selectWorkspace: ReturnType<typeof vi.fn<(id: string) => Promise<boolean>>>;
let openWorkspaceByPath: ReturnType<typeof vi.fn<(path: string) => Promise<void>>>;
beforeEach(() => {
  selectWorkspace = vi.fn<(id: string) => Promise<boolean>>(async () => true);
  openWorkspaceByPath = vi.fn<(path: string) => Promise<void>>(async () => {});
  useAppStore.setState({
    ...initialAppData(),
    remotePathModalOpen: true,
    activeWorkspaceId: "w1",
    connectedBaseUrl: "http://a:7420",
    discoveredProjects: [
      project("api", "w1"),
      project("web", "w2", { source: "T3Worktree", parent_project: "Shop", current_branch: "feat" }),
      project("docs", null, { source: "LocalRepo" }),
    ],
    refreshDiscoveredProjects: async () => {},
    selectWorkspace,
    openWorkspaceByPath,
  });
});

describe("HostProjectBrowser", () => {
  it("marks the discovered projects Active, Switch or Open, and opens each the right way", async () => {
    vi.spyOn(daemonClient, "browseHostDir").mockResolvedValue(listing("/h"));
    render(<HostProjectBrowser />);
    await settle();
    const rows = screen.getAllByTestId("host-project-row");
    expect(
      rows.map((r) => [r.querySelector(".host-row-name")?.textContent, within(r).getByRole("button").textContent]),
    ).toEqual([
      ["api", "Active"],
      ["web", "Switch"],
      ["docs", "Open"],
    ]);
    expect(rows[1].textContent).toContain("Worktree · Shop");
    expect(rows[2].textContent).toContain("Repo");

    fireEvent.change(screen.getByLabelText("Filter"), { target: { value: "shop" } });
    expect(screen.getAllByTestId("host-project-row")).toHaveLength(1);
    expect(screen.getByRole("tab", { name: /T3 Projects & Worktrees \(3\)/ })).toBeTruthy();
    fireEvent.click(screen.getByText("Switch"));
    await settle();
    expect(selectWorkspace).toHaveBeenCalledWith("w2");
    expect(useAppStore.getState().remotePathModalOpen).toBe(false);

    act(() => useAppStore.setState({ remotePathModalOpen: true }));
    fireEvent.change(screen.getByLabelText("Filter"), { target: { value: "" } });
    fireEvent.click(within(screen.getAllByTestId("host-project-row")[2]).getByText("Open"));
    await settle();
    expect(openWorkspaceByPath).toHaveBeenCalledWith("/h/docs");
  });

  it("shows a folder the daemon marks not openable with the reason, and neither opens nor enters it", async () => {
    const reason = "the path /h/bad\uFFFD is not valid UTF-8, which the page cannot use";
    const entry = (name: string, unopenable_reason: string | null) => ({
      name,
      path: `/h/${name}`,
      is_git_repo: true,
      registered_workspace_id: null,
      unopenable_reason,
    });
    const browse = vi
      .spyOn(daemonClient, "browseHostDir")
      .mockResolvedValue({ ...listing("/h"), entries: [entry("bad\uFFFD", reason), entry("good", null)] });
    render(<HostProjectBrowser />);
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Browse Host Folders" }));
    const [bad, good] = screen.getAllByTestId("host-folder-row");
    expect(bad.getAttribute("aria-disabled")).toBe("true");
    expect(bad.textContent).toContain(`Cannot be opened: ${reason}`);
    expect(within(bad).queryByRole("button")).toBeNull();
    fireEvent.click(bad);
    await settle();
    expect(browse).toHaveBeenCalledTimes(1);
    expect(openWorkspaceByPath).not.toHaveBeenCalled();

    expect(good.getAttribute("aria-disabled")).toBeNull();
    fireEvent.click(within(good).getByText("Open"));
    await settle();
    expect(openWorkspaceByPath).toHaveBeenCalledWith("/h/good");
  });

  it("lists the default folder at the first opening and again after the page moved to another daemon", async () => {
    const browse = vi
      .spyOn(daemonClient, "browseHostDir")
      .mockResolvedValueOnce(listing("/home/a"))
      .mockResolvedValueOnce(listing("/home/b"));
    render(<HostProjectBrowser />);
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Browse Host Folders" }));
    expect((screen.getByLabelText("Host folder path") as HTMLInputElement).value).toBe("/home/a");

    act(() => useAppStore.setState({ remotePathModalOpen: false }));
    act(() => useAppStore.setState({ remotePathModalOpen: true }));
    expect(browse).toHaveBeenCalledTimes(1);

    act(() => useAppStore.setState({ remotePathModalOpen: false, connectedBaseUrl: "http://b:7420" }));
    act(() => useAppStore.setState({ remotePathModalOpen: true }));
    await settle();
    expect(browse.mock.calls).toEqual([
      ["", false],
      ["", false],
    ]);
    expect((screen.getByLabelText("Host folder path") as HTMLInputElement).value).toBe("/home/b");
  });
});
