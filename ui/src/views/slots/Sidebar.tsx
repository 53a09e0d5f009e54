import { Sidebar as SidebarColumn } from "../../sidebar/Sidebar";
import { SlotPlaceholder } from "./SlotPlaceholder";

// The sidebar with the file tree; the "Changes" tab shows the git changes panel's slot.
export function Sidebar() {
  return <SidebarColumn changesPanel={<SlotPlaceholder name="GitChangesPanel" />} />;
}
