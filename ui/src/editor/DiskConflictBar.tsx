import { Icon } from "../shared/Icon";
import "./diskConflictBar.css";

/** Shown while a file changed on disk under unsaved edits, until the user picks a side. */
export function DiskConflictBar({ onReload, onOverwrite }: { onReload(): void; onOverwrite(): void }) {
  return (
    <div className="editor-conflict-bar" role="alert">
      <Icon name="warning" />
      <span>This file changed on disk while you have unsaved edits.</span>
      <button type="button" className="btn" onClick={onReload}>
        Reload from Disk
      </button>
      <button type="button" className="btn" onClick={onOverwrite}>
        Overwrite Disk
      </button>
    </div>
  );
}
