// Lint of the front end: the rules of hooks and complete effect dependencies, on the
// TypeScript parser, and the page's layers. Type errors are the compiler's (tsc -b), so no
// type-aware rules here.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import { importCircles } from "./scripts/importCircles.mjs";

// The page's layers, lowest first; a module imports only from its own layer or below.
// `api` sits under `bridge` inside their layer, so the two never form a circle.
const layers = [
  { name: "shared", folders: ["shared", "test"] },
  { name: "api", folders: ["api"] },
  { name: "bridge", folders: ["bridge"] },
  { name: "model", folders: ["stores", "appearance"] },
  {
    name: "features",
    folders: [
      "dialogs",
      "editor",
      "fileTree",
      "gitChanges",
      "gitGraph",
      "palette",
      "remote",
      "review",
      "shortcuts",
      "sidebar",
      "terminal",
      "topBar",
      "updates",
    ],
  },
  { name: "views", folders: ["views"] },
];
const layerOrder = layers.map((l) => l.name).join(" → ");

// Imports are relative, so a folder of `src/` is reached with as many `../` as the importing
// file lies deep; one rule set per layer and depth names the folders above it.
const deepestFolder = 4;
const layerRules = layers.flatMap((layer, index) => {
  const above = layers.slice(index + 1).flatMap((l) => l.folders);
  if (above.length === 0) return [];
  return Array.from({ length: deepestFolder }, (_, d) => {
    const up = "../".repeat(d + 1);
    return {
      files: layer.folders.map((f) => `src/${f}/${"*/".repeat(d)}*.{ts,tsx}`),
      rules: {
        "no-restricted-imports": [
          "error",
          {
            patterns: [
              {
                group: above.flatMap((f) => [`${up}${f}`, `${up}${f}/**`]),
                message: `${layer.name} lies below these; the page's layers, lowest first: ${layerOrder}.`,
              },
            ],
          },
        ],
        // The rule above sees static imports only; a module loaded later goes the same way.
        "no-restricted-syntax": [
          "error",
          {
            selector: `ImportExpression[source.value=/^${"\\.\\.\\/".repeat(d + 1)}(${above.join("|")})(\\/|$)/]`,
            message: `${layer.name} lies below this; the page's layers, lowest first: ${layerOrder}.`,
          },
        ],
      },
    };
  });
});

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}", "e2e/**/*.mjs", "vite.config.ts"],
    extends: [tseslint.configs.base],
    plugins: { "react-hooks": reactHooks },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  ...layerRules,
  // Within a layer too, modules import one way: no circle.
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "import-circles": importCircles },
    rules: { "import-circles/no-circle": "error" },
  },
);
