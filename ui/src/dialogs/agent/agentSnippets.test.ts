import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { agentCommandLine, agentJsonSnippet, agentSnippet, INSTALLED_DAEMON_PATH } from "./agentSnippets";

// The words a POSIX shell makes of the command line, read back by the shell itself. A payload
// that escaped its quotes would only print "injected", which shows up as extra words.
function shellWords(commandLine: string): string[] {
  const script = `set -- ${commandLine.replace(/^claude /, "")}; for word; do printf '%s\\0' "$word"; done`;
  return execFileSync("/bin/sh", ["-c", script], { encoding: "utf8" }).split("\0").slice(0, -1);
}

describe("agent snippets", () => {
  it("writes the JSON configuration with two-space indentation, one key or element per line", () => {
    expect(agentJsonSnippet(INSTALLED_DAEMON_PATH)).toBe(
      [
        "{",
        '  "mcpServers": {',
        '    "lurvik": {',
        '      "command": "/Applications/Lurvik.app/Contents/MacOS/lurvik-daemon",',
        '      "args": [',
        '        "--mcp"',
        "      ]",
        "    }",
        "  }",
        "}",
      ].join("\n"),
    );
  });

  it.each([
    ["/usr/local/bin/lurvik-daemon", 'claude mcp add lurvik -- "/usr/local/bin/lurvik-daemon" --mcp'],
    [
      "/Users/ann/My Apps/Lurvik.app/Contents/MacOS/lurvik-daemon",
      'claude mcp add lurvik -- "/Users/ann/My Apps/Lurvik.app/Contents/MacOS/lurvik-daemon" --mcp',
    ],
    ["/opt/a,b@c%d+e=f:g/lurvik-daemon", 'claude mcp add lurvik -- "/opt/a,b@c%d+e=f:g/lurvik-daemon" --mcp'],
    ['/tmp/x"; printf injected; echo "', `claude mcp add lurvik -- '/tmp/x"; printf injected; echo "' --mcp`],
    ["/tmp/$(printf injected)/d", "claude mcp add lurvik -- '/tmp/$(printf injected)/d' --mcp"],
    ["/tmp/`id`", "claude mcp add lurvik -- '/tmp/`id`' --mcp"],
    ["/tmp/it's", `claude mcp add lurvik -- '/tmp/it'\\''s' --mcp`],
  ])("quotes %j so the shell reads it as one argument", (path, expected) => {
    const line = agentCommandLine(path);
    expect(line).toBe(expected);
    expect(shellWords(line)).toEqual(["mcp", "add", "lurvik", "--", path, "--mcp"]);
  });

  it("keeps a path with a line break or escape character one literal argument", () => {
    for (const path of ["/tmp/a\nprintf injected", "/tmp/\u001b]0;x\u0007b"]) {
      expect(shellWords(agentCommandLine(path))).toEqual(["mcp", "add", "lurvik", "--", path, "--mcp"]);
    }
  });

  it("escapes a hostile path in the JSON as JSON requires", () => {
    const path = '/tmp/a"b\\c\n';
    expect(JSON.parse(agentJsonSnippet(path))).toEqual({ mcpServers: { lurvik: { command: path, args: ["--mcp"] } } });
    expect(agentJsonSnippet(path)).toContain('"command": "/tmp/a\\"b\\\\c\\n"');
  });

  it("shows the command line on the Claude tab and the JSON on the other two", () => {
    expect(agentSnippet("claude", "/d")).toBe(agentCommandLine("/d"));
    expect(agentSnippet("t3", "/d")).toBe(agentJsonSnippet("/d"));
    expect(agentSnippet("antigravity", "/d")).toBe(agentJsonSnippet("/d"));
  });
});
