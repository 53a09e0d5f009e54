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

/** `query` must already be lower-cased; `text` is in its own case. */
export function matchSubsequence(query: string, text: string, offset: number, basenamePass: boolean): SubsequenceResult | null {
  const lowered = lowerPerUnit(text);
  let score = basenamePass ? 35 : 0;
  const firstBonus = basenamePass ? 25 : 15;
  const indices: number[] = [];
  let run = 0;
  let q = 0;
  for (let i = 0; i < lowered.length && q < query.length; i++) {
    if (lowered[i] !== query[q]) {
      run = 0;
      continue;
    }
    indices.push(i + offset);
    score += 1;
    if (i === 0) score += firstBonus;
    else if (isWordBoundary(text[i - 1], text[i])) score += 12;
    if (run > 0) score += 6 + Math.min(2 * run, 10);
    run += 1;
    q += 1;
  }
  return q < query.length ? null : { score, indices };
}

function slashCount(path: string): number {
  let count = 0;
  for (let i = 0; i < path.length; i++) if (path.charCodeAt(i) === 47) count++;
  return count;
}

function scoreLowered(lowerQuery: string, path: string): FuzzyMatch | null {
  const cut = path.lastIndexOf("/") + 1;
  const base = matchSubsequence(lowerQuery, cut === 0 ? path : path.slice(cut), cut, true);
  const whole = matchSubsequence(lowerQuery, path, 0, false);
  const best = base && (!whole || base.score >= whole.score) ? base : whole;
  if (!best) return null;
  const score = best.score - 2 * slashCount(path) - Math.floor(0.15 * path.length);
  return { candidate: path, score, indices: best.indices };
}

export function fuzzyScore(query: string, path: string): FuzzyMatch | null {
  const trimmed = query.trim();
  if (trimmed === "") return { candidate: path, score: 0, indices: [] };
  return scoreLowered(lowerPerUnit(trimmed), path);
}

/** The best `limit` paths for the query; a blank query keeps the first paths in their order. */
export function fuzzyFilter(query: string, paths: readonly string[], limit = 60): FuzzyMatch[] {
  const trimmed = query.trim();
  if (trimmed === "") return paths.slice(0, limit).map((candidate) => ({ candidate, score: 0, indices: [] }));
  const lowerQuery = lowerPerUnit(trimmed);
  const matches: FuzzyMatch[] = [];
  for (const path of paths) {
    const match = scoreLowered(lowerQuery, path);
    if (match) matches.push(match);
  }
  // Array sort is stable, so equal keys keep the given order.
  matches.sort((a, b) => b.score - a.score || a.candidate.length - b.candidate.length);
  return matches.slice(0, limit);
}
