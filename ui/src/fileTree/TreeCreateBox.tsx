import type { TreeOperations } from "./useTreeOperations";

// The name field shown above the list while a file or folder is being created.
export function TreeCreateBox({ ops }: { ops: TreeOperations }) {
  const { create } = ops;
  if (!create) return null;
  return (
    <div className="file-tree-create">
      <div className="file-tree-create-caption">
        {create.isDir ? "New folder in " : "New file in "}
        <code>{create.parentDir || "/"}</code>
      </div>
      <input
        autoFocus
        className="file-tree-create-input"
        value={ops.createName}
        placeholder={create.isDir ? "folder-name" : "file-name"}
        spellCheck={false}
        onChange={(e) => ops.setCreateName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void ops.commitCreate();
          } else if (e.key === "Escape") {
            e.preventDefault();
            ops.cancelCreate();
          }
        }}
        onBlur={ops.blurCreate}
      />
    </div>
  );
}
