// Texts of a large file before and after a change of `hunks` separated lines, so that the
// diff has exactly that many hunks (each changed line is far from the next one).
export function largeFilePair(lineCount, hunks) {
  const before = [];
  for (let i = 1; i <= lineCount; i++)
    before.push(`line ${i}: const value${i} = compute(${i}, "${"x".repeat(i % 40)}");`);
  const after = [...before];
  const step = Math.floor(lineCount / hunks);
  for (let h = 0; h < hunks; h++) {
    const at = h * step + Math.floor(step / 2);
    after[at] = `${after[at]} // changed in hunk ${h + 1}`;
  }
  return { before: `${before.join("\n")}\n`, after: `${after.join("\n")}\n` };
}
