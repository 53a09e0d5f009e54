/** Added and deleted lines, in the classes the view gives them; lines the daemon could not count
 * (a side's content is not present, say in a partial clone whose remote is out of reach) are a
 * dash saying why, never a count of 0. */
export function LineCounts({
  additions,
  deletions,
  notPresent,
  addClass,
  delClass,
}: {
  additions: number | null;
  deletions: number | null;
  notPresent: string | null;
  addClass: string;
  delClass: string;
}) {
  if (additions === null || deletions === null) {
    const why = `Lines unknown: ${notPresent ?? "the content of a file in it is not present"}`;
    return (
      <span className="line-counts-unknown" role="img" title={why} aria-label={why}>
        —
      </span>
    );
  }
  return (
    <>
      <span className={addClass}>+{additions}</span>
      <span className={delClass}>-{deletions}</span>
    </>
  );
}
