import type { FileDiffPayload } from "../api/wire";

// A file's gutter diff is asked for together with its text, so the change markers wait for
// one round trip instead of two (the editor mounts only once the text is there). The answer
// is kept for the editor that mounts for that file while the git status it was asked under is
// still the current one; any later status makes the editor ask again.

interface Early {
  status: unknown;
  answer: Promise<FileDiffPayload>;
}

const early = new Map<string, Early>();
const keyOf = (workspaceId: string, path: string, baseline: string) => JSON.stringify([workspaceId, path, baseline]);

export function requestGutterDiffEarly(
  workspaceId: string,
  path: string,
  baseline: string,
  status: unknown,
  fetch: () => Promise<FileDiffPayload>,
): void {
  const answer = fetch();
  answer.catch(() => {}); // the taker sees the failure; unused, it is nobody's
  early.set(keyOf(workspaceId, path, baseline), { status, answer });
}

/** The early answer for this file, once, when it was asked under `status`. */
export function takeEarlyGutterDiff(
  workspaceId: string,
  path: string,
  baseline: string,
  status: unknown,
): Promise<FileDiffPayload> | null {
  const key = keyOf(workspaceId, path, baseline);
  const found = early.get(key);
  early.delete(key);
  return found && found.status === status ? found.answer : null;
}
