import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The page's first script holds what it imports without `import()`: only what sends the first
// view's requests. The page it then loads must keep the editor and terminal libraries out
// (they load when first shown).
const src = resolve(__dirname);

function staticImports(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found: string[] = [];
  const pattern = /^\s*(?:import|export)\s+(type\s+)?(?:[^;]*?\s+from\s+)?"([^"]+)"/gms;
  for (const match of text.matchAll(pattern)) if (!match[1]) found.push(match[2]);
  return found;
}

function resolveLocal(from: string, spec: string): string | null {
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/** Every package the entry reaches through static imports, with the path that reaches it. */
function packagesReached(entry: string): Map<string, string[]> {
  const reached = new Map<string, string[]>();
  const seen = new Set<string>();
  const walk = (file: string, trail: string[]) => {
    if (seen.has(file)) return;
    seen.add(file);
    for (const spec of staticImports(file)) {
      if (spec.startsWith(".")) {
        const next = resolveLocal(file, spec);
        if (next && /\.(ts|tsx)$/.test(next)) walk(next, [...trail, next.slice(src.length + 1)]);
      } else if (!reached.has(spec)) {
        reached.set(spec, trail);
      }
    }
  };
  walk(entry, [entry.slice(src.length + 1)]);
  return reached;
}

describe("the first script", () => {
  // It sends the first view's requests; the page's framework loads beside them.
  const first = packagesReached(resolve(src, "main.tsx"));
  it.each(["react", "react-dom", "zustand", "monaco-editor", "@xterm/"])("does not import %s", (heavy) => {
    expect([...first.keys()].filter((name) => name.startsWith(heavy))).toEqual([]);
  });
});

describe("the page's start-up", () => {
  const reached = packagesReached(resolve(src, "mountPage.tsx"));
  it.each(["monaco-editor", "@xterm/"])("does not import %s", (heavy) => {
    const offenders = [...reached]
      .filter(([name]) => name.startsWith(heavy))
      .map(([name, trail]) => `${name} via ${trail.join(" > ")}`);
    expect(offenders).toEqual([]);
  });

  it("still reaches the page's own framework", () => {
    expect(reached.has("react")).toBe(true);
    expect(reached.has("zustand")).toBe(true);
  });
});
