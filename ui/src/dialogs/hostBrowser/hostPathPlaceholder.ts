import type { HostInfoResp } from "../../api/wire";

/** An example folder for the host path field: under the host's own home when the page knows it. */
export function hostPathPlaceholder(host: Pick<HostInfoResp, "home_dir" | "os"> | null): string {
  const home = host?.home_dir.replace(/\/+$/, "");
  if (home) return `${home}/projects`;
  return /^(mac|darwin)/i.test(host?.os ?? "") ? "/Users/you/projects" : "/home/you/projects";
}
