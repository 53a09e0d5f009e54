// A path with the matched characters in bold accent colour, and a search hit's line with
// the match marked.
import type { SearchMatch } from "../api/wire";

export function HighlightedPath({ path, indices }: { path: string; indices: readonly number[] }) {
  if (indices.length === 0) return <span className="palette-path">{path}</span>;
  const marked = new Set(indices);
  const pieces: Array<{ text: string; hit: boolean }> = [];
  for (let i = 0; i < path.length; i++) {
    const hit = marked.has(i);
    const last = pieces[pieces.length - 1];
    if (last && last.hit === hit) last.text += path[i];
    else pieces.push({ text: path[i], hit });
  }
  return (
    <span className="palette-path">
      {pieces.map((piece, i) =>
        piece.hit ? (
          <b key={i} className="palette-hit">
            {piece.text}
          </b>
        ) : (
          piece.text
        ),
      )}
    </span>
  );
}

/** The offsets count UTF-16 code units of the line, as string indices do. */
export function SearchMatchLine({ match }: { match: SearchMatch }) {
  const text = match.line_text;
  const start = Math.max(0, Math.min(match.match_start, text.length));
  const end = Math.max(start, Math.min(match.match_end, text.length));
  return (
    <span className="palette-line font-mono-code">
      {text.slice(0, start)}
      <mark className="palette-line-hit">{text.slice(start, end)}</mark>
      {text.slice(end)}
    </span>
  );
}
