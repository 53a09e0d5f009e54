import { describe, expect, it } from "vitest";
import { languageForPath, workerKindForLabel } from "./languageForPath";

describe("language by path", () => {
  it.each([
    ["src/main.rs", "rust"],
    ["tool.pyi", "python"],
    ["App.TSX", "typescript"],
    ["lib/x.mts", "typescript"],
    ["a.mjs", "javascript"],
    ["package.json", "json"],
    ["README.MD", "markdown"],
    ["docs/notes.mdx", "markdown"],
    ["style.scss", "css"],
    ["index.htm", "html"],
    ["icon.svg", "html"],
    ["ci.yml", "yaml"],
    ["q.sql", "sql"],
    ["run.zsh", "shell"],
    ["config.toml", "ini"],
    ["Makefile", "plaintext"],
    ["archive.tar.gz", "plaintext"],
    [".bashrc", "plaintext"],
    ["odd.constructor", "plaintext"],
    ["dir.rs/file", "plaintext"],
  ])("%s is %s", (path, language) => {
    expect(languageForPath(path)).toBe(language);
  });
});

describe("worker choice", () => {
  it.each([
    ["json", "json"],
    ["scss", "css"],
    ["less", "css"],
    ["razor", "html"],
    ["javascript", "typescript"],
    ["python", "editor"],
    ["markdown", "editor"],
  ])("%s runs in the %s worker", (label, kind) => {
    expect(workerKindForLabel(label)).toBe(kind);
  });
});
