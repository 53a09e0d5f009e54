import { useEffect, useState } from "react";
import { daemonClient } from "../../api/daemonClient";
import type { McpStatusResp } from "../../api/wire";
import { useAppStore } from "../../stores/appStore";
import { errorMessage } from "../../shared/errorMessage";
import { Icon } from "../../shared/Icon";
import { ErrorBox, ModalFrame, ModalHeader } from "../ModalFrame";
import { useCopiedFlag } from "../useCopiedFlag";
import { agentSnippet, DEFAULT_TOOL_COUNT, INSTALLED_DAEMON_PATH, type AgentClientTab } from "./agentSnippets";

const TABS: { id: AgentClientTab; label: string; heading: string }[] = [
  { id: "t3", label: "T3 Code", heading: "Add to your T3 Code / ~/.mcp.json MCP server config:" },
  { id: "claude", label: "Claude Code CLI", heading: "Run once in your shell to register globally:" },
  { id: "antigravity", label: "Antigravity", heading: "Add to Antigravity MCP config:" },
];

const TOOLS: [string, string][] = [
  ["lurvik_get_active_context", "Active file, cursor line, highlighted text"],
  ["lurvik_list_review_notes", "Read & resolve your inline review notes"],
  ["lurvik_get_review_overview", "Reviewed vs unreviewed files & hunks"],
  ["lurvik_reveal_file / _focus_review", "Jump this window straight to file:line"],
];

/** How to let a coding agent start the daemon's agent bridge; it changes nothing anywhere. */
export function AgentConnectionDialog() {
  const open = useAppStore((s) => s.mcpModalOpen);
  const setOpen = useAppStore((s) => s.setMcpModalOpen);
  const [status, setStatus] = useState<McpStatusResp | null>(null);
  // Why the last reading failed: the status read before (another daemon's, perhaps) is not shown as current.
  const [failure, setFailure] = useState<string | null>(null);
  const [tab, setTab] = useState<AgentClientTab>("t3");
  const { copied, copy } = useCopiedFlag<"snippet">();

  useEffect(() => {
    if (!open) return;
    let current = true;
    daemonClient.getMcpStatus().then(
      (answer) => {
        if (!current) return;
        setStatus(answer);
        setFailure(null);
      },
      (reason: unknown) => {
        if (!current) return;
        setStatus(null);
        setFailure(errorMessage(reason, "the daemon did not answer"));
      },
    );
    return () => {
      current = false;
    };
  }, [open]);

  if (!open) return null;
  const close = () => setOpen(false);
  const daemonPath = status?.daemon_binary_path ?? INSTALLED_DAEMON_PATH;
  const shown = agentSnippet(tab, daemonPath);
  const heading = TABS.find((t) => t.id === tab)!.heading;

  return (
    <ModalFrame label="Connect Agents via Lurvik MCP" onClose={close} maxWidth={560}>
      <ModalHeader
        icon="plug"
        title={
          <>
            Connect Agents via Lurvik MCP{" "}
            <span className="modal-badge">{status?.tool_count ?? DEFAULT_TOOL_COUNT} tools ready</span>
          </>
        }
        subtitle="Let T3 Code, Claude Code, or Antigravity inspect your active file, read & resolve review notes, and steer Lurvik live."
        closeLabel="Close MCP modal"
        onClose={close}
      />

      <ErrorBox message={failure === null ? null : `The daemon's agent set-up could not be read: ${failure}`} />

      <div className="modal-tabs" role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            aria-selected={tab === t.id}
            className={`modal-tab ${tab === t.id ? "selected" : ""}`}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>

      <section className="agent-snippet-box">
        <div className="agent-snippet-head">
          <Icon name="terminal" />
          <span className="agent-snippet-heading">{heading}</span>
          <button type="button" className="modal-button modal-button-small" onClick={() => void copy("snippet", shown)}>
            <Icon name={copied === "snippet" ? "check" : "copy"} size={12} />
            {copied === "snippet" ? "Copied" : "Copy"}
          </button>
        </div>
        <pre className="agent-snippet lurvik-selectable" data-testid="agent-snippet">
          {shown}
        </pre>
      </section>

      <ul className="agent-tools">
        {TOOLS.map(([name, description]) => (
          <li key={name}>
            <code className="agent-tool-name">{name}</code>
            <span className="agent-tool-description">{description}</span>
          </li>
        ))}
      </ul>

      {status?.http_mcp_url ? (
        <footer className="modal-footer">
          <span className="agent-endpoint" title={status.http_mcp_url}>
            HTTP endpoint (Bearer token): <code>{status.http_mcp_url}</code>
          </span>
          <button type="button" className="modal-button modal-button-accent" onClick={close}>
            Done
          </button>
        </footer>
      ) : null}
    </ModalFrame>
  );
}
