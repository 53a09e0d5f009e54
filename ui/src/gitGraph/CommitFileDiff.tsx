import type { FileDiffPayload } from "../api/wire";

// Read-only inline diff of one file of a commit, drawn from the diff's hunks.
export function CommitFileDiff({ diff }: { diff: FileDiffPayload }) {
  return (
    <div className="git-graph-hunks" data-path={diff.path}>
      {diff.hunks.map((hunk) => (
        <div key={hunk.id} className="git-graph-hunk">
          <div className="git-graph-hunk-header">{hunk.header}</div>
          {hunk.lines.map((line, i) => (
            <div key={i} className={`git-graph-line ${line.kind.toLowerCase()}`}>
              <span className="git-graph-lineno">{line.old_lineno ?? ""}</span>
              <span className="git-graph-lineno">{line.new_lineno ?? ""}</span>
              <span className="git-graph-marker">
                {line.kind === "Addition" ? "+" : line.kind === "Deletion" ? "-" : " "}
              </span>
              <span className="git-graph-code">{line.content}</span>
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
