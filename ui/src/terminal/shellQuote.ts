// Quoting of paths typed into a POSIX shell (drops onto a terminal, "Insert Path in
// Terminal").

const PLAIN_WORD = /^[A-Za-z0-9_./:@%+=,-]+$/;
// C0 controls, DEL and C1 controls: typed into a terminal they act as keys (Enter,
// Ctrl+C, escape sequences), so no quoting can make them safe.
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;

export function shellQuote(text: string): string {
  if (PLAIN_WORD.test(text)) return text;
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export function hasControlCharacter(text: string): boolean {
  return CONTROL_CHARACTER.test(text);
}

/** The paths quoted and joined by one space, or null when any path holds a control
 * character: such a path is never typed into a shell. */
export function shellQuotePaths(paths: readonly string[]): string | null {
  if (paths.some(hasControlCharacter)) return null;
  return paths.map(shellQuote).join(" ");
}

/** Reads dropped "application/x-lurvik-paths" data: a non-empty JSON array of strings,
 * else null. */
export function parseDroppedPaths(data: string): string[] | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0) return null;
  if (!value.every((entry) => typeof entry === "string")) return null;
  return value as string[];
}
