import type { ReactNode } from "react";
import { GitChangesPanel } from "../../gitChanges/GitChangesPanel";
import { Sidebar as SidebarColumn } from "../../sidebar/Sidebar";

// The sidebar with the file tree; its "Changes" tab shows the git changes panel.
export function Sidebar({ changesPanel }: { changesPanel?: ReactNode }) {
  return <SidebarColumn changesPanel={changesPanel ?? <GitChangesPanel />} />;
}
