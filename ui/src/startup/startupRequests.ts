// The requests of the page's first view, sent from its first small script while the rest of
// the page loads: the workspace list alone (a daemon that wants a token is asked nothing
// more), then at once what the start-up reads of the host and of the workspace it will show.
// The client takes these answers when the store asks for the same addresses.
import { putEarlyAnswer } from "../api/earlyAnswers";
import type { Bridge } from "../bridge/bridge";
import { stripOneSlash } from "../shared/stripOneSlash";
import { chooseWorkspace, readRememberedWorkspace } from "../stores/workspaceSelection";
import { isTerminalWindowPage } from "../views/terminalWindowPage";

export async function sendStartupRequests(win: Window, bridge: Bridge): Promise<void> {
  // The desktop shell says which daemon to use only after its own start-up.
  if (bridge.kind !== "web-remote" || isTerminalWindowPage(win)) return;
  const { baseUrl, token } = await bridge.getConnectionConfig();
  const base = stripOneSlash(baseUrl);
  const headers: Record<string, string> = token !== "" ? { Authorization: `Bearer ${token}` } : {};
  const ask = (path: string, times = 1) => {
    const answer = fetch(base + path, { method: "GET", headers });
    putEarlyAnswer(base + path, token, answer, times);
    return answer;
  };
  // The store sees the list only once the second wave is out, so that it finds those answers
  // rather than asking again. The lists are asked for by start-up and by the full reload it starts.
  const list = fetch(`${base}/api/v1/workspaces`, { method: "GET", headers });
  let secondWaveOut!: () => void;
  const out = new Promise<void>((resolve) => (secondWaveOut = resolve));
  const listOnceOut = list.then(async (answer) => {
    await out;
    return answer;
  });
  putEarlyAnswer(`${base}/api/v1/workspaces`, token, listOnceOut, 2);
  try {
    await sendSecondWave(list, ask, base);
  } finally {
    secondWaveOut();
  }
}

async function sendSecondWave(
  list: Promise<Response>,
  ask: (path: string, times?: number) => unknown,
  base: string,
): Promise<void> {
  let workspaces: Array<{ id: string }>;
  try {
    const answer = await list;
    if (!answer.ok) return;
    workspaces = (await answer.clone().json()) as Array<{ id: string }>;
  } catch {
    return;
  }
  // The tree first: it is the largest answer and the first view waits for it. The browser opens
  // a few connections to one host at a time, so what is asked last may wait for a free one.
  const id = chooseWorkspace(workspaces, readRememberedWorkspace(base));
  const w = id === null ? null : `/api/v1/workspaces/${encodeURIComponent(id)}`;
  if (w !== null)
    for (const path of [
      `${w}/tree?include_hidden=false`,
      `${w}/files`,
      `${w}/git/status`,
      `${w}/review/overview?baseline=HEAD`,
    ])
      ask(path);
  ask("/api/v1/host/info");
  ask("/api/v1/workspaces/discover", 2);
  if (w !== null) for (const path of [`${w}/git/refs`, `${w}/git/worktrees`, `${w}/review/notes`]) ask(path);
}
