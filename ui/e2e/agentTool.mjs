// Calls a tool of the daemon's agent endpoint, as a coding agent would.

/** Calls `name` with `args` and gives the JSON-RPC reply. */
export function callAgentTool(daemon, name, args = {}) {
  return daemon.api("/api/v1/mcp", {
    method: "POST",
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name, arguments: args } }),
  });
}
