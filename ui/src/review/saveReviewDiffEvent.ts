/** The page event that asks the mounted review diff to save its right side. */
export const saveReviewDiffEvent = "lurvik:save-review-diff";
