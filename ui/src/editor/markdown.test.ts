import { describe, expect, it } from "vitest";
import { openableHref, parseInline, parseMarkdown } from "./markdown";

const kinds = (text: string) => parseMarkdown(text).map((b) => b.kind);

describe("Markdown blocks", () => {
  it.each([
    ["# Title", ["heading"]],
    ["#Title", ["paragraph"]],
    ["##### Five", ["paragraph"]],
    ["***", ["rule"]],
    ["-*_ ", ["rule"]],
    ["* item", ["list"]],
    ["> quoted", ["quote"]],
    [">quoted", ["paragraph"]],
    ["> a\n> b", ["quote", "quote"]],
    ["one\ntwo", ["paragraph", "paragraph"]],
    ["one\n\n  \ntwo", ["paragraph", "paragraph"]],
    ["- a\n+ b\n  * c\ntext", ["list", "paragraph"]],
  ])("%j", (text, expected) => {
    expect(kinds(text)).toEqual(expected);
  });

  it("reads heading levels and list items", () => {
    const [h2, list] = parseMarkdown("## Sub **bold**\r\n- a\r\n+ b\r\n  * c");
    expect(h2).toEqual({
      kind: "heading",
      level: 2,
      content: [
        { kind: "text", text: "Sub " },
        { kind: "bold", text: "bold" },
      ],
    });
    expect(list).toEqual({
      kind: "list",
      items: [[{ kind: "text", text: "a" }], [{ kind: "text", text: "b" }], [{ kind: "text", text: "c" }]],
    });
  });

  it("takes the rest of the file into a fence that is never closed", () => {
    expect(parseMarkdown("intro\n```ts\nconst a = 1;\n# not a heading\n")).toEqual([
      { kind: "paragraph", content: [{ kind: "text", text: "intro" }] },
      { kind: "code", label: "ts", code: "const a = 1;\n# not a heading\n" },
    ]);
    expect(parseMarkdown("  ```\n**x**\n   ```\nafter")).toEqual([
      { kind: "code", label: "", code: "**x**" },
      { kind: "paragraph", content: [{ kind: "text", text: "after" }] },
    ]);
  });
});

describe("inline pieces", () => {
  it("finds code, bold and web links", () => {
    expect(parseInline("Run `make` **now**, see [docs](https://example.com/a?b=1).")).toEqual([
      { kind: "text", text: "Run " },
      { kind: "code", text: "make" },
      { kind: "text", text: " " },
      { kind: "bold", text: "now" },
      { kind: "text", text: ", see " },
      { kind: "link", text: "docs", href: "https://example.com/a?b=1" },
      { kind: "text", text: "." },
    ]);
  });

  it("does not nest", () => {
    expect(parseInline("**[docs](x)**")).toEqual([{ kind: "bold", text: "[docs](x)" }]);
    expect(parseInline("`**a**`")).toEqual([{ kind: "code", text: "**a**" }]);
  });

  it("opens only http, https and mailto links; the rest is text", () => {
    expect(parseInline("[docs](docs/guide.md)")).toEqual([{ kind: "text", text: "docs" }]);
    for (const target of [
      "javascript:alert(1)",
      " javascript:alert(1)",
      "JaVaScRiPt:x",
      "data:text/html,x",
      "file:///etc/passwd",
      "vbscript:x",
    ]) {
      expect(openableHref(target), target).toBeNull();
    }
    expect(openableHref("mailto:me@example.com")).toBe("mailto:me@example.com");
    expect(openableHref("HTTP://Example.com")).toBe("http://example.com/");
  });

  it("keeps HTML as plain text", () => {
    expect(parseMarkdown("<img src=x onerror=alert(1)>")).toEqual([
      { kind: "paragraph", content: [{ kind: "text", text: "<img src=x onerror=alert(1)>" }] },
    ]);
  });
});
