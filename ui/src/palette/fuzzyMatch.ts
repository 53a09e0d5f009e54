// Quick-open ranking: a greedy left-to-right subsequence match, tried once on the file name
// and once on the whole path, rewarding matches at word starts and runs of adjacent matches.
// Positions and lengths count UTF-16 code units, the way the page indexes strings.

export interface FuzzyMatch {
  candidate: string;
  score: number;
  /** Positions in the path of the matched characters, ascending. */
  indices: number[];
}

interface SubsequenceResult {
  score: number;
  indices: number[];
}

const SEPARATORS = new Set(["/", "_", "-", ".", " "]);

function isUpperLetter(ch: string): boolean {
  return ch === ch.toUpperCase() && ch !== ch.toLowerCase();
}

/** A word starts at `ch`: after a separator, or an upper-case letter after a non-upper one. */
export function isWordBoundary(previous: string, ch: string): boolean {
  if (SEPARATORS.has(previous)) return true;
  return previous === previous.toLowerCase() && isUpperLetter(ch);
}

const isAsciiUpper = (code: number) => code >= 65 && code <= 90;

/** `isWordBoundary` for the characters at i - 1 and i, by code for plain ASCII. */
function boundaryAt(text: string, i: number): boolean {
  const previous = text.charCodeAt(i - 1);
  const ch = text.charCodeAt(i);
  if (previous >= 128 || ch >= 128) return isWordBoundary(text[i - 1], text[i]);
  if (previous === 47 || previous === 95 || previous === 45 || previous === 46 || previous === 32) return true;
  return !isAsciiUpper(previous) && isAsciiUpper(ch);
}

// Lower-cases one code unit at a time so positions stay those of the original text
// (a few characters grow when lower-cased as a whole string).
function lowerPerUnit(text: string): string {
  const lowered = text.toLowerCase();
  if (lowered.length === text.length) return lowered;
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const one = text[i].toLowerCase();
    out += one.length === 1 ? one : text[i];
  }
  return out;
}

/**
 * One greedy pass over `text[from..]`; positions are indices into `text`. `lowered` is `text`
 * lower-cased unit by unit. Gives the score, or -1 without a match; fills `indices` when given.
 */
function greedyPass(
  query: string,
  text: string,
  lowered: string,
  from: number,
  basenamePass: boolean,
  indices: number[] | null,
): number {
  let score = basenamePass ? 35 : 0;
  const firstBonus = basenamePass ? 25 : 15;
  let run = 0;
  let q = 0;
  let next = query.charCodeAt(0);
  for (let i = from; i < lowered.length && q < query.length; i++) {
    if (lowered.charCodeAt(i) !== next) {
      run = 0;
      continue;
    }
    indices?.push(i);
    score += 1;
    if (i === from) score += firstBonus;
    else if (boundaryAt(text, i)) score += 12;
    if (run > 0) score += 6 + Math.min(2 * run, 10);
    run += 1;
    q += 1;
    next = query.charCodeAt(q);
  }
  return q < query.length ? -1 : score;
}

/** `query` must already be lower-cased; `text` is in its own case. */
export function matchSubsequence(
  query: string,
  text: string,
  offset: number,
  basenamePass: boolean,
): SubsequenceResult | null {
  const indices: number[] = [];
  const score = greedyPass(query, text, lowerPerUnit(text), 0, basenamePass, indices);
  return score < 0 ? null : { score, indices: indices.map((i) => i + offset) };
}

function slashCount(path: string): number {
  let count = 0;
  for (let i = 0; i < path.length; i++) if (path.charCodeAt(i) === 47) count++;
  return count;
}

const NO_MATCH = -Infinity;

// The basename pass and the whole-path pass; the basename wins ties. The file name is the
// tail of the path, so a path without a whole-path match has no basename match either.
// Gives the winning pass's score (negative without a match) and whether it was the basename's.
function bestPass(lowerQuery: string, path: string, lowered: string): [score: number, basename: boolean] {
  const base = greedyPass(lowerQuery, path, lowered, path.lastIndexOf("/") + 1, true, null);
  const whole = greedyPass(lowerQuery, path, lowered, 0, false, null);
  return base >= 0 && base >= whole ? [base, true] : [whole, false];
}

/** What a path's score takes from the path alone, besides its text. */
function pathPenalty(path: string): number {
  return 2 * slashCount(path) + Math.floor(0.15 * path.length);
}

/**
 * The path's score, or NO_MATCH; allocates nothing, as it runs for every path. `nameStart`
 * is where the file name starts, `penalty` the path's `pathPenalty`.
 */
function scorePath(lowerQuery: string, path: string, lowered: string, nameStart: number, penalty: number): number {
  // The whole-path pass fails exactly when the query is no subsequence of the path; then the
  // file name, a tail of the path, holds no match either.
  const whole = greedyPass(lowerQuery, path, lowered, 0, false, null);
  if (whole < 0) return NO_MATCH;
  const base = greedyPass(lowerQuery, path, lowered, nameStart, true, null);
  return (base >= whole ? base : whole) - penalty;
}

function positions(lowerQuery: string, path: string, lowered: string): number[] {
  const [, basename] = bestPass(lowerQuery, path, lowered);
  const indices: number[] = [];
  greedyPass(lowerQuery, path, lowered, basename ? path.lastIndexOf("/") + 1 : 0, basename, indices);
  return indices;
}

export function fuzzyScore(query: string, path: string): FuzzyMatch | null {
  const trimmed = query.trim();
  if (trimmed === "") return { candidate: path, score: 0, indices: [] };
  const lowerQuery = lowerPerUnit(trimmed);
  const lowered = lowerPerUnit(path);
  const score = scorePath(lowerQuery, path, lowered, path.lastIndexOf("/") + 1, pathPenalty(path));
  return score === NO_MATCH ? null : { candidate: path, score, indices: positions(lowerQuery, path, lowered) };
}

// What scoring needs of each path besides the query, kept for as long as the list itself, so
// typing one more letter does not work it out for every path again.
interface PreparedList {
  lowered: string[];
  nameStart: Int32Array;
  penalty: Int32Array;
}

const preparedLists = new WeakMap<readonly string[], PreparedList>();

function preparedList(paths: readonly string[]): PreparedList {
  let prepared = preparedLists.get(paths);
  if (!prepared) {
    prepared = {
      lowered: paths.map(lowerPerUnit),
      nameStart: Int32Array.from(paths, (p) => p.lastIndexOf("/") + 1),
      penalty: Int32Array.from(paths, pathPenalty),
    };
    preparedLists.set(paths, prepared);
  }
  return prepared;
}

interface Ranked {
  at: number;
  score: number;
  length: number;
}

// Highest score first, then the shorter path, then the given order.
const ranksBefore = (score: number, length: number, at: number, other: Ranked) =>
  score > other.score ||
  (score === other.score && (length < other.length || (length === other.length && at < other.at)));

/**
 * The paths a query matched, kept so that the next keystroke looks only at them: a path that
 * has the longer query as a subsequence has every prefix of it too.
 */
export interface FuzzyNarrowing {
  paths: readonly string[];
  lowerQuery: string;
  /** Positions in `paths` of every match, ascending. */
  matched: Int32Array;
}

export interface FuzzyFilterResult {
  matches: FuzzyMatch[];
  /** For the next call; null after a blank query. */
  narrowing: FuzzyNarrowing | null;
}

/** The best `limit` paths for the query; a blank query keeps the first paths in their order. */
export function fuzzyFilter(query: string, paths: readonly string[], limit = 60): FuzzyMatch[] {
  return fuzzyFilterNarrowed(query, paths, limit, null).matches;
}

/**
 * `fuzzyFilter`, given what the previous query matched: when the new query extends it over
 * the same list, only those paths are scored. The answer is the same as without.
 */
export function fuzzyFilterNarrowed(
  query: string,
  paths: readonly string[],
  limit: number,
  previous: FuzzyNarrowing | null,
): FuzzyFilterResult {
  const trimmed = query.trim();
  if (trimmed === "")
    return {
      matches: paths.slice(0, limit).map((candidate) => ({ candidate, score: 0, indices: [] })),
      narrowing: null,
    };
  const lowerQuery = lowerPerUnit(trimmed);
  const { lowered, nameStart, penalty } = preparedList(paths);
  const narrows = previous !== null && previous.paths === paths && lowerQuery.startsWith(previous.lowerQuery);
  const candidates = narrows ? previous.matched : null;
  const count = candidates ? candidates.length : paths.length;
  const matched = new Int32Array(count);
  let matchedCount = 0;
  // Only the best `limit` are kept, in order: a short query matches nearly every path, and
  // sorting them all would cost more than the scoring.
  const best: Ranked[] = [];
  for (let i = 0; i < count; i++) {
    const at = candidates ? candidates[i] : i;
    const score = scorePath(lowerQuery, paths[at], lowered[at], nameStart[at], penalty[at]);
    if (score === NO_MATCH) continue;
    matched[matchedCount++] = at;
    if (limit <= 0) continue;
    const length = paths[at].length;
    if (best.length === limit && !ranksBefore(score, length, at, best[limit - 1])) continue;
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (ranksBefore(score, length, at, best[mid])) hi = mid;
      else lo = mid + 1;
    }
    best.splice(lo, 0, { at, score, length });
    if (best.length > limit) best.pop();
  }
  // Positions only for the rows that are shown.
  return {
    matches: best.map(({ at, score }) => ({
      candidate: paths[at],
      score,
      indices: positions(lowerQuery, paths[at], lowered[at]),
    })),
    narrowing: { paths, lowerQuery, matched: matched.slice(0, matchedCount) },
  };
}
