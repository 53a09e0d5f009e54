import { describe, expect, it } from 'vitest';
import { parseDroppedPaths, shellQuote, shellQuotePaths, terminalInputForPaths } from './terminalPaths';

describe('shell quoting', () => {
  it.each([
    ['src/a-b_c.ts:12', 'src/a-b_c.ts:12'],
    ['', "''"],
    ['my file.txt', "'my file.txt'"],
    ['~/x', "'~/x'"],
    ['$HOME', "'$HOME'"],
    ["it's", "'it'\\''s'"],
  ])('%j quotes as %s', (text, quoted) => {
    expect(shellQuote(text)).toBe(quoted);
  });

  it('joins quoted paths with single spaces', () => {
    expect(shellQuotePaths(['my file.txt', 'src/a.ts'])).toBe("'my file.txt' src/a.ts");
  });
});

describe('paths typed into a terminal', () => {
  it('types quoted paths followed by one space', () => {
    expect(terminalInputForPaths(['my file.txt', 'src/a.ts'])).toEqual({ ok: true, text: "'my file.txt' src/a.ts " });
  });

  it.each([['a\nrm -rf ~'], ['a\u001b[31m'], ['tab\there'], ['del\u007f'], ['csi\u009b2J'], ['nul\u0000']])(
    'refuses the whole list when a path holds a control character: %j',
    (bad) => {
      const out = terminalInputForPaths(['ok.ts', bad]);
      expect(out.ok).toBe(false);
    },
  );

  it.each<[string, string[] | null]>([
    ['["my file.txt","src/a.ts"]', ['my file.txt', 'src/a.ts']],
    ['[]', null],
    ['not json', null],
    ['"src/a.ts"', null],
    ['{"0":"a"}', null],
    ['["a", 3]', null],
    ['[null]', null],
  ])('dropped data %s reads as %j', (data, paths) => {
    expect(parseDroppedPaths(data)).toEqual(paths);
  });
});
