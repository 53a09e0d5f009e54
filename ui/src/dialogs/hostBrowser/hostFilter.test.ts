import { describe, expect, it } from "vitest";
import type { DiscoveredProject } from "../../api/wire";
import { filterEntries, filterProjects, openLabel } from "./hostFilter";

const project = (name: string, over: Partial<DiscoveredProject> = {}): DiscoveredProject => ({
  name,
  root_path: `/Users/ann/${name}`,
  source: "T3Project",
  parent_project: null,
  current_branch: null,
  registered_workspace_id: null,
  updated_at_ms: 0,
  ...over,
});

describe("host browser filter", () => {
  const projects = [
    project("api"),
    project("web", { source: "T3Worktree", parent_project: "Shop", current_branch: "feature/Login" }),
    project("docs"),
  ];

  it.each([
    ["", ["api", "web", "docs"]],
    ["  ", ["api", "web", "docs"]],
    [" LOGIN ", ["web"]],
    ["shop", ["web"]],
    ["/users/ann/d", ["docs"]],
    ["null", []],
  ])("%j shows %j", (filter, names) => {
    expect(filterProjects(projects, filter).map((p) => p.name)).toEqual(names);
  });

  it("filters folders on name and path", () => {
    const entries = [
      { name: "alpha", path: "/srv/alpha", is_git_repo: true, registered_workspace_id: null, unopenable_reason: null },
      { name: "beta", path: "/srv/beta", is_git_repo: false, registered_workspace_id: null, unopenable_reason: null },
    ];
    expect(filterEntries(entries, "ALP").map((e) => e.name)).toEqual(["alpha"]);
    expect(filterEntries(entries, "/srv").map((e) => e.name)).toEqual(["alpha", "beta"]);
  });

  it.each([
    [null, "w1", "Open"],
    [null, null, "Open"],
    ["w1", "w1", "Active"],
    ["w2", "w1", "Switch"],
    ["w2", null, "Switch"],
  ])("registered %j with active %j reads %s", (registered, active, label) => {
    expect(openLabel(registered, active)).toBe(label);
  });
});
