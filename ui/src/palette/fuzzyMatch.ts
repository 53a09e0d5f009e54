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
function greedyPass(query: string, text: string, lowered: string, from: number, basenamePass: boolean, indices: number[] | null): number {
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

// A cheap test that rules out most paths before any scoring: the query as a subsequence.
function isSubsequence(query: string, lowered: string): boolean {
  let q = 0;
  for (let i = 0; i < lowered.length && q < query.length; i++) if (lowered.charCodeAt(i) === query.charCodeAt(q)) q++;
  return q === query.length;
}

/** `query` must already be lower-cased; `text` is in its own case. */
export function matchSubsequence(query: string, text: string, offset: number, basenamePass: boolean): SubsequenceResult | null {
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

/** The path's score, or NO_MATCH; allocates nothing, as it runs for every path. */
function scorePath(lowerQuery: string, path: string, lowered: string): number {
  if (!isSubsequence(lowerQuery, lowered)) return NO_MATCH;
  const base = greedyPass(lowerQuery, path, lowered, path.lastIndexOf("/") + 1, true, null);
  const whole = greedyPass(lowerQuery, path, lowered, 0, false, null);
  const best = base >= 0 && base >= whole ? base : whole;
  return best < 0 ? NO_MATCH : best - 2 * slashCount(path) - Math.floor(0.15 * path.length);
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
  const score = scorePath(lowerQuery, path, lowered);
  return score === NO_MATCH ? null : { candidate: path, score, indices: positions(lowerQuery, path, lowered) };
}

// The lower-cased list is kept for as long as the list itself, so typing one more letter
// does not lower-case every path again.
const loweredLists = new WeakMap<readonly string[], string[]>();

function loweredList(paths: readonly string[]): string[] {
  let lowered = loweredLists.get(paths);
  if (!lowered) {
    lowered = paths.map(lowerPerUnit);
    loweredLists.set(paths, lowered);
  }
  return lowered;
}

interface Ranked {
  at: number;
  score: number;
  length: number;
}

// Highest score first, then the shorter path, then the given order.
const ranksBefore = (score: number, length: number, at: number, other: Ranked) =>
  score > other.score || (score === other.score && (length < other.length || (length === other.length && at < other.at)));

/** The best `limit` paths for the query; a blank query keeps the first paths in their order. */
export function fuzzyFilter(query: string, paths: readonly string[], limit = 60): FuzzyMatch[] {
  const trimmed = query.trim();
  if (trimmed === "") return paths.slice(0, limit).map((candidate) => ({ candidate, score: 0, indices: [] }));
  if (limit <= 0) return [];
  const lowerQuery = lowerPerUnit(trimmed);
  const lowered = loweredList(paths);
  // Only the best `limit` are kept, in order: a short query matches nearly every path, and
  // sorting them all would cost more than the scoring.
  const best: Ranked[] = [];
  for (let at = 0; at < paths.length; at++) {
    const score = scorePath(lowerQuery, paths[at], lowered[at]);
    if (score === NO_MATCH) continue;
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
  return best.map(({ at, score }) => ({ candidate: paths[at], score, indices: positions(lowerQuery, paths[at], lowered[at]) }));
}
