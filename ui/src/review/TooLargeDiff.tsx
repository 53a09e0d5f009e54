import type { DiffTooLarge } from "../api/wire";
import { tooLargeText } from "./tooLargeDiff";

/** In place of a diff above the preview limit: its size, its lines, and what still works. */
export function TooLargeDiff({ tooLarge, actsOnWholeFile }: { tooLarge: DiffTooLarge; actsOnWholeFile: boolean }) {
  const text = tooLargeText(tooLarge);
  return (
    <div className="review-placeholder review-too-large" data-testid="diff-too-large">
      <p>
        <strong>Too large to show</strong>: {text.size}, over the {text.limit} preview limit
        {text.lines !== null && <> · {text.lines}</>}
      </p>
      {actsOnWholeFile && <p className="muted">Stage, discard or mark it reviewed as a whole file.</p>}
    </div>
  );
}
