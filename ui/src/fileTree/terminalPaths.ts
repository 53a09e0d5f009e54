// Rules for handing workspace paths to a shell running in a terminal.

const SHELL_PLAIN = /^[A-Za-z0-9_./:@%+=,-]+$/;

// Quotes one word for a POSIX shell; words of plain characters stay as they are.
export function shellQuote(text: string): string {
  if (SHELL_PLAIN.test(text)) return text;
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export function shellQuotePaths(paths: readonly string[]): string {
  return paths.map(shellQuote).join(' ');
}

// C0 controls, DEL and C1 controls: a terminal acts on these even inside quotes.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export function hasControlCharacters(text: string): boolean {
  return CONTROL.test(text);
}

export const CONTROL_CHARACTER_MESSAGE = 'Cannot insert a path with control characters into a terminal';

export type TerminalPathInput = { ok: true; text: string } | { ok: false; message: string };

// The text typed into a terminal for a list of paths: quoted, space-separated, with
// a trailing space. A path holding a control character is refused as a whole.
export function terminalInputForPaths(paths: readonly string[]): TerminalPathInput {
  if (paths.some(hasControlCharacters)) return { ok: false, message: CONTROL_CHARACTER_MESSAGE };
  return { ok: true, text: `${shellQuotePaths(paths)} ` };
}

export const PATHS_DRAG_TYPE = 'application/x-lurvik-paths';

// Reads dropped path data: a non-empty JSON array of strings, or null (ignored).
export function parseDroppedPaths(data: string): string[] | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0) return null;
  if (!value.every((v): v is string => typeof v === 'string')) return null;
  return value;
}
