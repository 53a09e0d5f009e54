import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dropEarlyAnswers } from "../api/earlyAnswers";
import { DaemonClient } from "../api/daemonClient";
import type { Bridge } from "../bridge/bridge";
import { installFakeFetch, jsonResponse } from "../test/fakeFetch";
import { envelope, FakeWebSocket, hello } from "../test/fakeWebSocket";
import { ACTIVE_WORKSPACE_KEY } from "../stores/workspaceSelection";
import { sendStartupRequests } from "./startupRequests";

const BASE = "http://127.0.0.1:7420";
const bridge = (kind: Bridge["kind"] = "web-remote") =>
  ({ kind, getConnectionConfig: async () => ({ baseUrl: `${BASE}/`, wsUrl: "", token: "tok" }) }) as unknown as Bridge;
const paths = (requests: Array<{ url: string }>) => requests.map((r) => r.url.slice(BASE.length));
const settled = () => new Promise((r) => setTimeout(r, 0));

describe("the first view's requests", () => {
  beforeEach(() => {
    dropEarlyAnswers();
    localStorage.clear();
  });
  afterEach(() => dropEarlyAnswers());

  it("asks a daemon that wants a token for the workspace list alone", async () => {
    const { requests } = installFakeFetch([[/^GET /, () => jsonResponse({ error: "missing or invalid token" }, 401)]]);
    await sendStartupRequests(window, bridge());
    expect(paths(requests)).toEqual(["/api/v1/workspaces"]);
  });

  it("then asks at once for the remembered workspace, its tree first, and the host, with the token", async () => {
    localStorage.setItem(`${ACTIVE_WORKSPACE_KEY}:${BASE}`, "w2");
    const { requests } = installFakeFetch([
      [/^GET \/api\/v1\/workspaces$/, () => jsonResponse([{ id: "w1" }, { id: "w2" }])],
      [/^GET /, () => jsonResponse([])],
    ]);
    await sendStartupRequests(window, bridge());
    expect(paths(requests)).toEqual([
      "/api/v1/workspaces",
      "/api/v1/workspaces/w2/tree?include_hidden=false",
      "/api/v1/workspaces/w2/files",
      "/api/v1/workspaces/w2/git/status",
      "/api/v1/workspaces/w2/review/overview?baseline=HEAD",
      "/api/v1/host/info",
      "/api/v1/workspaces/discover",
      "/api/v1/workspaces/w2/git/refs",
      "/api/v1/workspaces/w2/git/worktrees",
      "/api/v1/workspaces/w2/review/notes",
    ]);
    expect(requests.every((r) => r.headers.get("Authorization") === "Bearer tok")).toBe(true);
  });

  it("asks for the host alone when no workspace is registered", async () => {
    const { requests } = installFakeFetch([[/^GET /, () => jsonResponse([])]]);
    await sendStartupRequests(window, bridge());
    expect(paths(requests)).toEqual(["/api/v1/workspaces", "/api/v1/host/info", "/api/v1/workspaces/discover"]);
  });

  it("leaves the desktop shell to its own start-up", async () => {
    const { requests } = installFakeFetch([[/^GET /, () => jsonResponse([])]]);
    await sendStartupRequests(window, bridge("desktop-shell"));
    expect(requests).toEqual([]);
  });

  it("hands the client each answer as often as start-up asks, and none after the daemon reports a change", async () => {
    vi.stubGlobal("WebSocket", FakeWebSocket);
    FakeWebSocket.reset();
    const workspace = {
      id: "w1",
      name: "w",
      root_path: "/w",
      is_git_repo: true,
      current_branch: "main",
      unreviewed_files: 0,
      changed_files: 0,
      last_opened_ms: 0,
    };
    const status = { is_repo: true, branch: "main", head_sha: null, ahead: 0, behind: 0, staged: [], unstaged: [] };
    const { requests } = installFakeFetch([
      [/^GET \/api\/v1\/workspaces$/, () => jsonResponse([workspace])],
      [/^GET .*\/git\/status$/, () => jsonResponse(status)],
      [/^GET /, () => jsonResponse([])],
    ]);
    await sendStartupRequests(window, bridge());
    const client = new DaemonClient();
    client.configure({ baseUrl: BASE, wsUrl: "ws://d/events", token: "tok" });
    const sent = requests.length;
    // The lists are asked for twice (start-up, then its full reload), and reach the client whole.
    expect(await client.listWorkspaces()).toEqual([workspace]);
    expect(await client.listWorkspaces()).toEqual([workspace]);
    await client.discoverWorkspaces();
    await client.discoverWorkspaces();
    await client.getGitStatus("w1");
    expect(requests.length).toBe(sent);
    await client.getGitStatus("w1");
    expect(requests.length).toBe(sent + 1);

    client.connectWs();
    const socket = FakeWebSocket.latest();
    socket.serverOpen();
    socket.serverSend(hello(1));
    await client.getFileTree("w1", false);
    expect(requests.length).toBe(sent + 1);
    socket.serverSend(envelope(2, "w1", "FsChanged", { paths: ["a"] }));
    await settled();
    await client.listFlatFiles("w1");
    expect(requests.length).toBe(sent + 2);
    client.disconnectWs();
  });
});
