/** What a review diff was asked for; an answer is kept only while the user still looks at it. */
export interface ReviewDiffTarget {
  workspaceId: string;
  baseline: string;
  path: string;
}

interface Selection {
  activeWorkspaceId: string | null;
  reviewBaseline: string;
  reviewSelectedPath: string | null;
}

export function reviewDiffTarget(s: Selection): ReviewDiffTarget | null {
  if (s.activeWorkspaceId === null || s.reviewSelectedPath === null) return null;
  return { workspaceId: s.activeWorkspaceId, baseline: s.reviewBaseline, path: s.reviewSelectedPath };
}

/** False once the user moved to another workspace, baseline or file after the request left. */
export function isStillWanted(target: ReviewDiffTarget, s: Selection): boolean {
  return (
    s.activeWorkspaceId === target.workspaceId &&
    s.reviewBaseline === target.baseline &&
    s.reviewSelectedPath === target.path
  );
}
