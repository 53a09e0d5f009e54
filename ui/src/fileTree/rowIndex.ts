/** The row of each shown path, worked out on first use: a filter keystroke need not build it. */
export interface RowIndex {
  get(path: string): number | undefined;
  has(path: string): boolean;
}

export function lazyRowIndex(paths: readonly string[]): RowIndex {
  let byPath: Map<string, number> | null = null;
  const rows = () => (byPath ??= new Map(paths.map((p, i) => [p, i])));
  return { get: (path) => rows().get(path), has: (path) => rows().has(path) };
}
