// What the review diff editor takes from the page's code editor set-up: the editor
// component, its one-time environment, the language of a path and the theme to show.
// Kept in this one file so the diff editor follows the shared editor environment when the
// code editor's modules provide it.
import "monaco-editor/features/codicon/register";
import "monaco-editor/features/diffEditor/register";
import "monaco-editor/languages/definitions/register.all";
import * as monaco from "monaco-editor/editor/editor.api";
import EditorWorker from "monaco-editor/editor/editor.worker?worker";
import { useSettingsStore } from "../stores/settingsStore";

export { monaco };

let installed = false;

/** Workers for the diff computation; set up once per page. */
export function ensureDiffEditorEnvironment(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const env = self as unknown as { MonacoEnvironment?: monaco.Environment };
  env.MonacoEnvironment ??= { getWorker: () => new EditorWorker() };
}

const languageByExtension: Record<string, string> = {
  rs: "rust",
  py: "python",
  pyi: "python",
  ts: "typescript",
  tsx: "typescript",
  mts: "typescript",
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  json: "json",
  md: "markdown",
  mdx: "markdown",
  css: "css",
  scss: "css",
  html: "html",
  htm: "html",
  svg: "html",
  yaml: "yaml",
  yml: "yaml",
  sql: "sql",
  sh: "shell",
  zsh: "shell",
  bash: "shell",
  toml: "ini",
};

export function diffLanguageForPath(path: string): string {
  return languageByExtension[path.toLowerCase().split(".").pop() ?? ""] ?? "plaintext";
}

/** Theme id and font size of the diff editor, following the settings while mounted. */
export function useDiffEditorAppearance(): { themeId: string; fontSize: number } {
  const resolvedTheme = useSettingsStore((s) => s.resolvedTheme);
  return { themeId: resolvedTheme === "dark" ? "vs-dark" : "vs", fontSize: 13 };
}

export function currentDiffEditorAppearance(): { themeId: string; fontSize: number } {
  return { themeId: useSettingsStore.getState().resolvedTheme === "dark" ? "vs-dark" : "vs", fontSize: 13 };
}
