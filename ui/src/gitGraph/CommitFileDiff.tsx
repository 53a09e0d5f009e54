import type { FileDiffPayload } from "../api/wire";
import { languageForPath } from "../editor/languageForPath";
import { ReviewDiffEditor } from "../review/LazyReviewDiffEditor";

// One file of a commit: the review's diff editor, read-only and inline.
export function CommitFileDiff({ diff }: { diff: FileDiffPayload }) {
  return (
    <div className="git-graph-file-diff" data-path={diff.path}>
      <ReviewDiffEditor
        path={diff.path}
        originalContent={diff.old_content}
        modifiedContent={diff.new_content}
        language={languageForPath(diff.path)}
        renderSideBySide={false}
        readOnly
      />
    </div>
  );
}
