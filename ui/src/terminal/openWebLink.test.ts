import { describe, expect, it } from "vitest";
import { openWebLink } from "./openWebLink";

describe("openWebLink", () => {
  it.each<[string, boolean]>([
    ["https://example.com/a?b=1", true],
    ["http://127.0.0.1:8080/", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["javascript:alert(1)", false],
    ["data:text/html,<script>x</script>", false],
    ["file:///etc/passwd", false],
    ["vbscript:x", false],
    ["ftp://example.com/x", false],
    ["not a url", false],
  ])("%s opens: %s", (uri, opens) => {
    const calls: string[][] = [];
    expect(openWebLink(uri, (...args) => calls.push(args))).toBe(opens);
    expect(calls).toEqual(opens ? [[uri, "_blank", "noopener,noreferrer"]] : []);
  });

  it("ignores a failing window opener", () => {
    expect(
      openWebLink("https://example.com", () => {
        throw new Error("blocked");
      }),
    ).toBe(false);
  });
});
