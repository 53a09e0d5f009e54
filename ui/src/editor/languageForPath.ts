// Editor language by file extension, for the diff editors (open buffers carry the daemon's language).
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

export function languageForPath(path: string): string {
  const pieces = path.toLowerCase().split(".");
  const extension = pieces[pieces.length - 1];
  return Object.hasOwn(languageByExtension, extension) ? languageByExtension[extension] : "plaintext";
}

export type WorkerKind = "json" | "css" | "html" | "typescript" | "editor";

/** Which background worker serves a language label of the code editor. */
export function workerKindForLabel(label: string): WorkerKind {
  switch (label) {
    case "json":
      return "json";
    case "css":
    case "scss":
    case "less":
      return "css";
    case "html":
    case "handlebars":
    case "razor":
      return "html";
    case "typescript":
    case "javascript":
      return "typescript";
    default:
      return "editor";
  }
}
