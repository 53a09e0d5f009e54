import { describe, expect, it } from "vitest";
import type { DiscoveredProject, GitWorktreeEntry, WorkspaceInfo } from "../api/wire";
import { switcherSections } from "./switcherSections";

const workspace = (id: string, name: string, root: string, branch: string | null = null): WorkspaceInfo => ({
  id,
  name,
  root_path: root,
  is_git_repo: true,
  current_branch: branch,
  unreviewed_files: 0,
  changed_files: 0,
  last_opened_ms: 0,
});
const worktree = (name: string, root: string, branch: string | null, registered: string | null): GitWorktreeEntry => ({
  name,
  root_path: root,
  branch,
  head_sha: null,
  is_main: false,
  registered_workspace_id: registered,
});
const project = (name: string, root: string, extra: Partial<DiscoveredProject> = {}): DiscoveredProject => ({
  name,
  root_path: root,
  source: "T3Project",
  parent_project: null,
  current_branch: null,
  registered_workspace_id: null,
  updated_at_ms: 0,
  ...extra,
});

const workspaces = [workspace("a", "alpha", "/src/alpha", "feature-x"), workspace("b", "beta", "/src/beta")];
const ownOnly = [worktree("alpha", "/src/alpha", "main", "a")];
const withLinked = [...ownOnly, worktree("alpha-fix", "/wt/alpha-fix", "fix/login", null)];

describe("switcherSections", () => {
  const cases: Array<
    [
      string,
      Parameters<typeof switcherSections>[0],
      { workspaces: string[]; worktrees: string[]; discovered: string[] },
    ]
  > = [
    [
      "an empty filter shows every row; a single registered worktree shows no section",
      { workspaces, worktrees: ownOnly, discoveredProjects: [], filter: "" },
      { workspaces: ["/src/alpha", "/src/beta"], worktrees: [], discovered: [] },
    ],
    [
      "an unregistered worktree shows the section with the workspace's own",
      { workspaces, worktrees: withLinked, discoveredProjects: [], filter: "  " },
      { workspaces: ["/src/alpha", "/src/beta"], worktrees: ["/src/alpha", "/wt/alpha-fix"], discovered: [] },
    ],
    [
      "a text only in a worktree's branch shows it; a workspace's branch does not count",
      { workspaces, worktrees: withLinked, discoveredProjects: [], filter: "LOGIN" },
      { workspaces: [], worktrees: ["/wt/alpha-fix"], discovered: [] },
    ],
    [
      "a workspace's branch alone hides it",
      { workspaces, worktrees: ownOnly, discoveredProjects: [], filter: "feature-x" },
      { workspaces: [], worktrees: [], discovered: [] },
    ],
    [
      "discovered projects already registered or on show as worktrees are left out",
      {
        workspaces,
        worktrees: withLinked,
        discoveredProjects: [
          project("beta", "/src/beta"),
          project("fix", "/wt/alpha-fix"),
          project("reg", "/x/reg", { registered_workspace_id: "z" }),
          project("gamma", "/t3/gamma"),
        ],
        filter: "",
      },
      {
        workspaces: ["/src/alpha", "/src/beta"],
        worktrees: ["/src/alpha", "/wt/alpha-fix"],
        discovered: ["/t3/gamma"],
      },
    ],
    [
      "discovered projects match on parent project and branch too",
      {
        workspaces: [],
        worktrees: [],
        discoveredProjects: [
          project("p1", "/t3/p1", { parent_project: "Shop" }),
          project("p2", "/t3/p2", { current_branch: "shop-redo" }),
          project("p3", "/t3/p3"),
        ],
        filter: "shop",
      },
      { workspaces: [], worktrees: [], discovered: ["/t3/p1", "/t3/p2"] },
    ],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    const sections = switcherSections(input);
    expect({
      workspaces: sections.workspaces.map((w) => w.root_path),
      worktrees: sections.worktrees.map((w) => w.root_path),
      discovered: sections.discovered.map((p) => p.root_path),
    }).toEqual(expected);
  });

  it("lists at most 12 discovered projects, counted after filtering", () => {
    const many = Array.from({ length: 30 }, (_, i) => project(i % 2 === 0 ? `keep${i}` : `skip${i}`, `/t3/${i}`));
    const shown = switcherSections({
      workspaces: [],
      worktrees: [],
      discoveredProjects: many,
      filter: "keep",
    }).discovered;
    expect(shown).toHaveLength(12);
    expect(shown.every((p) => p.name.startsWith("keep"))).toBe(true);
  });
});
