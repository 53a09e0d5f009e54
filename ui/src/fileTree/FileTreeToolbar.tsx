import { Icon } from "../shared/Icon";
import { reportFailure } from "../stores/reportFailure";
import { useAppStore } from "../stores/appStore";

export interface FileTreeToolbarProps {
  filter: string;
  onFilterChange(text: string): void;
  onCreate(isDir: boolean): void;
}

// The filter field and the tree's tool buttons.
export function FileTreeToolbar({ filter, onFilterChange, onCreate }: FileTreeToolbarProps) {
  const includeHidden = useAppStore((s) => s.includeHiddenFiles);
  return (
    <div className="file-tree-toolbar">
      <label className="file-tree-filter">
        <Icon name="search" size={12} />
        <input
          type="text"
          value={filter}
          placeholder="Filter files…"
          onChange={(e) => onFilterChange(e.target.value)}
          spellCheck={false}
        />
      </label>
      <button type="button" className="file-tree-tool" title="New File" onClick={() => onCreate(false)}>
        <Icon name="filePlus" />
      </button>
      <button type="button" className="file-tree-tool" title="New Folder" onClick={() => onCreate(true)}>
        <Icon name="folderPlus" />
      </button>
      <button
        type="button"
        className={includeHidden ? "file-tree-tool active" : "file-tree-tool"}
        title={includeHidden ? "Hide Hidden & Gitignored Files" : "Show Hidden & Gitignored Files"}
        onClick={() =>
          reportFailure(useAppStore.getState().setIncludeHiddenFiles(!includeHidden), "Failed reloading the file tree")
        }
      >
        <Icon name={includeHidden ? "eye" : "eyeOff"} />
      </button>
      <button
        type="button"
        className="file-tree-tool"
        title="Refresh File Tree"
        onClick={() => reportFailure(useAppStore.getState().refreshFileTree(), "Failed reloading the file tree")}
      >
        <Icon name="refresh" />
      </button>
    </div>
  );
}
