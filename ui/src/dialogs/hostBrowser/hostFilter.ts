import type { BrowseDirEntry, DiscoveredProject } from "../../api/wire";

// One filter text serves both tabs: trimmed and lower-cased, it must occur in one of the
// row's named fields; an absent field matches nothing and an empty filter shows every row.

function matches(filter: string, fields: (string | null)[]): boolean {
  const needle = filter.trim().toLowerCase();
  return needle === "" || fields.some((field) => field !== null && field.toLowerCase().includes(needle));
}

export const filterProjects = (projects: DiscoveredProject[], filter: string) =>
  projects.filter((p) => matches(filter, [p.name, p.root_path, p.parent_project, p.current_branch]));

export const filterEntries = (entries: BrowseDirEntry[], filter: string) =>
  entries.filter((e) => matches(filter, [e.name, e.path]));

/** The label of a row's button: the active workspace, another registered one, or a folder to register. */
export function openLabel(registeredId: string | null, activeId: string | null): "Active" | "Switch" | "Open" {
  if (registeredId === null) return "Open";
  return registeredId === activeId ? "Active" : "Switch";
}
