// The lint's check that the page's modules import each other in one direction only: an import
// that leads, through any number of others, back to the importing module is reported with the
// circle it closes. Type imports count too: a circle of types is the same tangle of layers.
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";

const importPattern =
  /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s*["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;

/** The relative module names a source imports (statically or loaded later). */
export function importedNames(source) {
  return [...source.matchAll(importPattern)].map((m) => m[1] ?? m[2]).filter((name) => name.startsWith("."));
}

/** The file a relative import of `from` names, or null (a style sheet, a JSON table, a package). */
export function resolveImport(from, name, isFile = (p) => existsSync(p) && statSync(p).isFile()) {
  const base = resolve(dirname(from), name);
  return (
    [`${base}.ts`, `${base}.tsx`, resolve(base, "index.ts"), base].find((p) => /\.tsx?$/.test(p) && isFile(p)) ?? null
  );
}

/**
 * The way from `target` back to `start` along `importsOf` (start, target, …, start), or null
 * when `target` never leads back: the circle an import of `target` by `start` closes.
 */
export function circleThrough(start, target, importsOf) {
  if (target === start) return [start, start];
  const cameFrom = new Map([[target, null]]);
  const queue = [target];
  while (queue.length > 0) {
    const file = queue.shift();
    for (const next of importsOf(file)) {
      if (next === start) {
        const way = [file];
        for (let at = cameFrom.get(file); at !== null; at = cameFrom.get(at)) way.unshift(at);
        return [start, ...way, start];
      }
      if (!cameFrom.has(next)) {
        cameFrom.set(next, file);
        queue.push(next);
      }
    }
  }
  return null;
}

// Each file's imports as last read, read anew once the file changed.
const known = new Map();
function importsOf(file) {
  let changed = -1;
  try {
    changed = statSync(file).mtimeMs;
  } catch {
    // Gone since: it imports nothing.
  }
  const kept = known.get(file);
  if (kept?.changed === changed) return kept.imports;
  const names = changed < 0 ? [] : importedNames(readFileSync(file, "utf8"));
  const imports = [...new Set(names.map((n) => resolveImport(file, n)).filter((p) => p !== null))];
  known.set(file, { changed, imports });
  return imports;
}

/** The rule, as a plugin of its own. */
export const importCircles = {
  rules: {
    "no-circle": {
      meta: { type: "problem", schema: [], messages: { circle: "This import closes a circle: {{circle}}." } },
      create(context) {
        const file = context.filename;
        const check = (node, source) => {
          if (typeof source?.value !== "string" || !source.value.startsWith(".")) return;
          const target = resolveImport(file, source.value);
          if (target === null) return;
          const circle = circleThrough(file, target, importsOf);
          if (circle === null) return;
          const named = circle.map((p) => relative(context.cwd, p)).join(" → ");
          context.report({ node, messageId: "circle", data: { circle: named } });
        };
        return {
          ImportDeclaration: (node) => check(node, node.source),
          ExportNamedDeclaration: (node) => check(node, node.source),
          ExportAllDeclaration: (node) => check(node, node.source),
          ImportExpression: (node) => check(node, node.source),
        };
      },
    },
  },
};
