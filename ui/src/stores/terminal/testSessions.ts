import type { TerminalSessionInfo } from "../../api/wire";

/** A session record for tests; `exit` set means the shell has ended with that code. */
export function session(
  id: string,
  extra: Partial<TerminalSessionInfo> & { exit?: number | null } = {},
): TerminalSessionInfo {
  const { exit, ...rest } = extra;
  return {
    id,
    workspace_id: "ws",
    title: "zsh",
    cwd: "/Users/a/proj",
    shell: "/bin/zsh",
    cols: 100,
    rows: 28,
    created_at_ms: 0,
    exited: exit !== undefined,
    exit_code: exit ?? null,
    ...rest,
  };
}
