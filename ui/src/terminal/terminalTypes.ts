export interface TerminalSessionInfo {
  id: string;
  workspace_id: string;
  title: string;
  cwd: string;
  shell: string;
  cols: number;
  rows: number;
  created_at_ms: number;
  exited: boolean;
  exit_code: number | null;
}
