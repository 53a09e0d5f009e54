import { shellQuote } from "../../terminal/shellQuote";

// What the user pastes to let an agent client start the daemon's agent bridge.

export const INSTALLED_DAEMON_PATH = "/Applications/Lurvik.app/Contents/MacOS/lurvik-daemon";
export const DEFAULT_TOOL_COUNT = 10;

export type AgentClientTab = "t3" | "claude" | "antigravity";

// Characters that mean nothing special between double quotes. The path may come from a
// remote daemon, so anything else ($, `, \, ", !, quotes, control characters) is quoted
// in single quotes, where the shell takes every character literally.
const DOUBLE_QUOTE_SAFE = /^[A-Za-z0-9_./:@%+=, -]*$/;

function quotePath(path: string): string {
  return DOUBLE_QUOTE_SAFE.test(path) ? `"${path}"` : shellQuote(path);
}

export function agentJsonSnippet(daemonPath: string): string {
  return JSON.stringify({ mcpServers: { lurvik: { command: daemonPath, args: ["--mcp"] } } }, null, 2);
}

export function agentCommandLine(daemonPath: string): string {
  return `claude mcp add lurvik -- ${quotePath(daemonPath)} --mcp`;
}

export function agentSnippet(tab: AgentClientTab, daemonPath: string): string {
  return tab === "claude" ? agentCommandLine(daemonPath) : agentJsonSnippet(daemonPath);
}
