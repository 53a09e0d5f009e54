// Lint of the front end: the rules of hooks and complete effect dependencies, on the
// TypeScript parser. Type errors are the compiler's (tsc -b), so no type-aware rules here.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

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
);
