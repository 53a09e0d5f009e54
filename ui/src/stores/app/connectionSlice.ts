// The daemon connection, its workspaces and the one chosen, and the daemon's events.
import { isApiError } from "../../api/apiError";
import { dropEarlyAnswers } from "../../api/earlyAnswers";
import { chooseWorkspace, readRememberedWorkspace, rememberWorkspace } from "../workspaceSelection";
import type { ConnectionActions, ConnectionData, Mode } from "./appState";
import { errorMessage } from "../../shared/errorMessage";
import { orEmpty, orNull } from "./failures";
import { workspaceSelectionReset } from "./selectionReset";
import type { SliceContext } from "./sliceContext";
import { stripOneSlash } from "../../shared/stripOneSlash";
import { quietly } from "../../shared/quietly";
import { failureToast } from "../toast";

export function initialConnectionData(): ConnectionData {
  return {
    workspaces: [],
    workspacesListed: false,
    activeWorkspaceId: null,
    wsStatus: "disconnected",
    loading: false,
    error: null,
    authRequired: false,
    isRemoteConnection: false,
    connectedHostName: null,
    connectedBaseUrl: "",
    hostInfo: null,
    discoveredProjects: [],
  };
}

export function createConnectionActions({ set, get, deps, fresh, gitEchoes }: SliceContext): ConnectionActions {
  const { client, editor, terminals } = deps;
  // An undo belongs to the workspace it was offered in: it goes when another is shown.
  const withoutUndo = () => get().toasts.filter((t) => t.kind !== "undo");
  /** Shows the workspace, its earlier one's review let go (the guard was asked). */
  const showWorkspace = async (workspaceId: string) => {
    rememberWorkspace(get().connectedBaseUrl, workspaceId);
    set({ activeWorkspaceId: workspaceId, ...workspaceSelectionReset(), toasts: withoutUndo() });
    client.setWorkspaceSubscription(workspaceId);
    void terminals.showWorkspace(workspaceId);
    await get().refreshWorkspaceData();
  };
  return {
    bootstrap: async (options) => {
      const { baseUrl } = client.getConnectionInfo();
      set({
        loading: true,
        error: null,
        authRequired: false,
        connectedBaseUrl: baseUrl,
        ...(options?.isRemote !== undefined ? { isRemoteConnection: options.isRemote } : {}),
        ...(options?.hostLabel !== undefined ? { connectedHostName: options.hostLabel } : {}),
      });
      try {
        // The workspace list comes first: a daemon that wants a token says so there, and then
        // nothing else is asked of it until a token is entered.
        const workspaces = await client.listWorkspaces();
        // The host and the chosen workspace are read at once: neither waits for the other.
        const stamp = fresh.stamp();
        const host = Promise.all([orNull(client.getHostInfo()), orEmpty(client.discoverWorkspaces())]);
        const chosen = chooseWorkspace(workspaces, readRememberedWorkspace(baseUrl));
        set({ workspaces, workspacesListed: true, activeWorkspaceId: chosen });
        let workspaceData: Promise<void> = Promise.resolve();
        if (chosen) {
          client.setWorkspaceSubscription(chosen);
          void terminals.syncWorkspaceTerminals(chosen);
          workspaceData = get().refreshWorkspaceData();
        }
        options?.onListed?.();
        const [hostInfo, discoveredProjects] = await host;
        // A full reload that answered first has the newer list.
        fresh.store(stamp, { discoveredProjects });
        set({
          hostInfo,
          loading: false,
          authRequired: false,
          connectedHostName: hostInfo?.hostname || options?.hostLabel || get().connectedHostName,
        });
        await workspaceData;
        dropEarlyAnswers();
      } catch (failure) {
        dropEarlyAnswers();
        const authRequired = isApiError(failure) && failure.status === 401;
        // The event socket would only be refused again and again.
        if (authRequired) client.disconnectWs();
        set({
          loading: false,
          authRequired,
          error: errorMessage(failure, "Failed connecting to lurvik-daemon"),
        });
      }
    },

    switchDaemonConnection: async (connection, options) => {
      if (!deps.mayLeave({ kind: "host" })) return false;
      client.disconnectWs();
      editor.resetAll();
      terminals.resetAll();
      set({
        ...workspaceSelectionReset(),
        toasts: withoutUndo(),
        workspaces: [],
        workspacesListed: false,
        activeWorkspaceId: null,
        tree: [],
        flatFiles: [],
        gitStatus: null,
        reviewOverview: null,
        hostInfo: null,
        discoveredProjects: [],
        isRemoteConnection: options.isRemote ?? false,
        connectedHostName: options.hostLabel ?? null,
        connectedBaseUrl: stripOneSlash(connection.displayBaseUrl ?? connection.baseUrl),
        authRequired: false,
        error: null,
      });
      client.configure(connection);
      client.connectWs();
      await get().bootstrap(options);
      return true;
    },

    refreshDiscoveredProjects: async () => {
      try {
        set({ discoveredProjects: await client.discoverWorkspaces() });
      } catch {
        // Discovery only enriches the welcome screen.
      }
    },

    selectWorkspace: async (workspaceId) => {
      if (!deps.mayLeave({ kind: "workspace", from: get().activeWorkspaceId, to: workspaceId })) return false;
      await showWorkspace(workspaceId);
      return true;
    },

    openWorkspaceByPath: async (rootPath) => {
      // Asked before the folder is registered: a refusal leaves the daemon as it was.
      if (!deps.mayLeave({ kind: "workspace", from: get().activeWorkspaceId, to: null })) return;
      try {
        const created = await client.createWorkspace({ root_path: rootPath });
        set({ workspaces: await client.listWorkspaces() });
        await showWorkspace(created.id);
      } catch (failure) {
        get().pushToast(failureToast(failure, "Unable to open workspace"));
      }
    },

    removeWorkspace: async (workspaceId) => {
      if (!deps.mayLeave({ kind: "removal", workspaceId })) return false;
      await client.deleteWorkspace(workspaceId);
      const workspaces = await client.listWorkspaces();
      const active = get().activeWorkspaceId;
      // Another workspace's removal leaves the shown one as it is, with its review.
      if (active !== workspaceId) {
        set({ workspaces });
        return true;
      }
      const next = workspaces[0]?.id ?? null;
      set({ workspaces, activeWorkspaceId: next });
      if (next) {
        await showWorkspace(next);
        return true;
      }
      set({
        ...workspaceSelectionReset(),
        reviewBaseline: get().reviewBaseline,
        tree: [],
        flatFiles: [],
        gitStatus: null,
        reviewOverview: null,
      });
      void get().refreshDiscoveredProjects();
      return true;
    },

    // Whatever changed while the socket was away (a daemon that restarted has none of the
    // events to replay, and one that was stopped saw nothing) is read anew.
    reloadAfterReconnection: async () => {
      if (get().activeWorkspaceId) {
        await Promise.all([
          get().refreshWorkspaceData({ includeGraph: get().commitGraph !== null }),
          editor.rereadOpenFiles(),
        ]);
        return;
      }
      const workspaces = await client.listWorkspaces();
      set({ workspaces });
      if (workspaces.length > 0) await showWorkspace(workspaces[0].id);
    },

    handleWsEvent: (envelope) => {
      const event = envelope.event;
      if (event.type === "UiNavigate") {
        quietly(get().applyUiNavigate(event.payload));
        return;
      }
      const active = get().activeWorkspaceId;
      if (envelope.workspace_id && active && envelope.workspace_id !== active) return;
      switch (event.type) {
        case "FsChanged":
          quietly(get().refreshFileTree());
          break;
        case "FileExternalModified":
          if (active) void editor.handleExternalFileChange(active, event.payload.path, event.payload.disk_hash);
          break;
        case "GitStateChanged":
          if (active && gitEchoes.take(active)) break;
          quietly(get().refreshGitAndReview({ fromEvent: true }));
          break;
        case "ReviewStateChanged":
          quietly(get().refreshReview());
          break;
        case "ReviewNotesChanged":
          quietly(get().refreshReviewNotes());
          break;
        case "TerminalUpdated":
        case "TerminalRemoved":
          terminals.handleTerminalEvent(envelope.workspace_id, event);
          break;
        default:
          break;
      }
    },

    applyUiNavigate: async ({ workspace_id, mode, file_path, line, baseline_ref }) => {
      if (workspace_id && workspace_id !== get().activeWorkspaceId) {
        if (!get().workspaces.some((w) => w.id === workspace_id)) set({ workspaces: await client.listWorkspaces() });
        if (!(await get().selectWorkspace(workspace_id))) return;
      }
      const target: Mode = mode === "review" ? "review" : mode === "git" ? "git" : "code";
      get().setMode(target);
      if (target === "review") {
        if (baseline_ref && baseline_ref !== get().reviewBaseline) await get().setReviewBaseline(baseline_ref);
        if (file_path) {
          if (!(await get().goToReviewFile(file_path, "agent"))) return;
          if (line != null && line >= 1) set({ reviewRevealTarget: { path: file_path, line, nonce: Date.now() } });
        }
      } else if (target === "code" && file_path && workspace_id) {
        await editor.openFile(workspace_id, file_path, { ...(line != null ? { line } : {}), by: "agent" });
      }
    },

    setWsStatus: (status) => set({ wsStatus: status }),
  };
}
