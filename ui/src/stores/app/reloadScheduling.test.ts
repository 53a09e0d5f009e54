// Event sequences against a daemon whose answers arrive when the test says so. Every answer
// carries the workspace and the daemon's change count at the time it was asked ("w1@3"), so
// the test sees which state each member shows. A mark is a change of its own: its answer
// carries the count after it, and its echo ("echo") is the event of that change. A stage is a
// change of git's: its announcement ("gitEcho") is the GitStateChanged and ReviewStateChanged
// the daemon sends together, as it does for a change made outside ("pair").
import { describe, expect, it } from "vitest";
import type { ServerEventEnvelope } from "../../api/wire";
import { envelope } from "../../test/fakeWebSocket";
import type { AppDaemonClient, AppStoreDeps } from "./appStoreDeps";
import { createAppStore } from "./appStoreCore";
import type { AppState } from "./appState";

type Method =
  | "getFileTree"
  | "listFlatFiles"
  | "getGitStatus"
  | "getReviewOverview"
  | "listReviewNotes"
  | "getGitDiff"
  | "markReviewed"
  | "stageFiles"
  | "listWorkspaces";
type EventKind = "FsChanged" | "GitStateChanged" | "ReviewStateChanged" | "ReviewNotesChanged";
type Step =
  | ["event", EventKind]
  | ["select", string]
  | ["mark"]
  | ["echo"]
  | ["stage"]
  | ["gitEcho"]
  | ["pair"]
  | ["asked", Method, number]
  | ["answer" | "fail", Method, "oldest" | "newest"]
  | ["drain", "oldest" | "newest"]
  | ["showing", "gitStatus" | "reviewOverview" | "tree", string | null];

interface Call {
  method: string;
  ws: string;
  mark: string;
  settle(fail: boolean): void;
}

/** A daemon whose every read waits until the test answers it. */
function controlledDaemon() {
  const changes: Record<string, number> = { w1: 0, w2: 0 };
  // The unreviewed hunks of a.ts, the one changed file: the tree's count and the overview's.
  let unreviewed = 2;
  const inFlight: Call[] = [];
  const asked: Record<string, number> = {};
  let maxInFlight: Record<string, number> = {};

  function ask<T>(method: string, ws: string, answer: (mark: string) => T): Promise<T> {
    const mark = `${ws}@${changes[ws]}`;
    asked[method] = (asked[method] ?? 0) + 1;
    return new Promise<T>((resolve, reject) => {
      const call: Call = {
        method,
        ws,
        mark,
        settle: (fail) => {
          inFlight.splice(inFlight.indexOf(call), 1);
          if (fail) reject(new Error(`${method} failed`));
          else resolve(answer(mark));
        },
      };
      inFlight.push(call);
      const key = `${method} ${ws}`;
      const now = inFlight.filter((c) => `${c.method} ${c.ws}` === key).length;
      maxInFlight = { ...maxInFlight, [key]: Math.max(maxInFlight[key] ?? 0, now) };
    });
  }
  const quiet = <T>(value: T) => Promise.resolve(value);
  const aFile = () => ({
    path: "a.ts",
    total_hunks: 2,
    reviewed_hunks: 2 - unreviewed,
    review_state: unreviewed === 0 ? "Reviewed" : "Unreviewed",
  });

  const client = {
    getConnectionInfo: () => ({ baseUrl: "http://d", wsUrl: "", token: "" }),
    setWorkspaceSubscription: () => {},
    listWorkspaces: () => {
      asked.listWorkspaces = (asked.listWorkspaces ?? 0) + 1;
      return quiet([]);
    },
    discoverWorkspaces: () => quiet([]),
    getGitRefs: () => quiet([]),
    getGitWorktrees: () => quiet([]),
    getFileTree: (ws: string) => {
      const count = unreviewed;
      return ask("getFileTree", ws, (mark) => [
        { name: mark, path: "a.ts", kind: "File", children: null, unreviewed_hunks: count },
      ]);
    },
    listFlatFiles: (ws: string) => ask("listFlatFiles", ws, (mark) => [mark]),
    getGitStatus: (ws: string) => ask("getGitStatus", ws, (mark) => ({ branch: mark })),
    getReviewOverview: (ws: string) => {
      const file = aFile();
      return ask("getReviewOverview", ws, (mark) => ({ baseline_ref: mark, files: [file] }));
    },
    listReviewNotes: (ws: string) => ask("listReviewNotes", ws, (mark) => [{ body: mark }]),
    getGitDiff: (ws: string, path: string) => ask("getGitDiff", ws, (mark) => ({ path, old_content: mark, hunks: [] })),
    markReviewed: (ws: string) => {
      changes[ws] += 1;
      unreviewed = 0;
      const file = aFile();
      return ask("markReviewed", ws, (mark) => ({ baseline_ref: mark, files: [file] }));
    },
    stageFiles: (ws: string) => {
      changes[ws] += 1;
      return ask("stageFiles", ws, () => ({ ok: true }));
    },
  } as unknown as AppDaemonClient & { stageFiles(ws: string): Promise<unknown> };

  return { client, changes, inFlight, asked, maxInFlight: () => maxInFlight };
}

function harness() {
  const daemon = controlledDaemon();
  const deps = {
    client: daemon.client,
    editor: {
      openFile: async () => {},
      handleExternalFileChange: async () => {},
      rereadOpenFiles: async () => {},
      resetAll: () => {},
    },
    terminals: {
      syncWorkspaceTerminals: async () => {},
      showWorkspace: async () => {},
      handleTerminalEvent: () => {},
      resetAll: () => {},
    },
    writeClipboard: async () => {},
    mayLeave: () => true,
    setTimer: () => {},
  } satisfies AppStoreDeps;
  const store = createAppStore(deps);
  store.setState({ activeWorkspaceId: "w1", mode: "review" });
  let seq = 0;
  const failures: unknown[] = [];

  /** Marks of what the store shows now, one per member read from the daemon. */
  const shown = (s: AppState = store.getState()) => ({
    tree: (s.tree[0] as { name?: string } | undefined)?.name ?? null,
    treeCount: s.tree[0]?.unreviewed_hunks ?? null,
    flatFiles: s.flatFiles[0] ?? null,
    gitStatus: s.gitStatus?.branch ?? null,
    reviewOverview: s.reviewOverview?.baseline_ref ?? null,
    reviewNotes: s.reviewNotes[0]?.body ?? null,
    activeReviewDiff: s.activeReviewDiff?.old_content ?? null,
  });

  // Every member shows the active workspace, and never a state older than it showed before.
  const lastCount: Record<string, number> = {};
  function checkShown(): void {
    const s = store.getState();
    for (const [member, mark] of Object.entries(shown(s))) {
      if (typeof mark !== "string") continue;
      const [ws, count] = mark.split("@");
      expect(ws, `${member} shows ${mark} under ${s.activeWorkspaceId}`).toBe(s.activeWorkspaceId);
      const key = `${member} ${ws}`;
      expect(Number(count), `${member} went back to ${mark}`).toBeGreaterThanOrEqual(lastCount[key] ?? 0);
      lastCount[key] = Number(count);
    }
  }

  const flush = () => new Promise((r) => setTimeout(r, 0));
  const quietly = (work: Promise<unknown>) => void work.catch((failure) => failures.push(failure));

  async function run(step: Step): Promise<void> {
    switch (step[0]) {
      case "event": {
        const ws = store.getState().activeWorkspaceId!;
        daemon.changes[ws] += 1;
        store.getState().handleWsEvent(envelope(++seq, ws, step[1], {}) as ServerEventEnvelope);
        break;
      }
      case "select":
        quietly(store.getState().selectWorkspace(step[1]));
        break;
      case "mark":
        quietly(store.getState().markFileOrHunksReviewed("a.ts", [], true));
        break;
      case "echo":
        store
          .getState()
          .handleWsEvent(
            envelope(++seq, store.getState().activeWorkspaceId, "ReviewStateChanged", {}) as ServerEventEnvelope,
          );
        break;
      case "stage": {
        // As the Changes panel stages a file: the write, then the read of its result.
        const s = store.getState();
        quietly(
          (async () => {
            await s.ownGitWrite(() => daemon.client.stageFiles(s.activeWorkspaceId!));
            await store.getState().refreshGitAndReview();
          })(),
        );
        break;
      }
      case "pair":
      case "gitEcho": {
        // Both events of one change arrive in one burst, before the page runs anything else.
        const ws = store.getState().activeWorkspaceId!;
        if (step[0] === "pair") daemon.changes[ws] += 1;
        store.getState().handleWsEvent(envelope(++seq, ws, "GitStateChanged", {}) as ServerEventEnvelope);
        store.getState().handleWsEvent(envelope(++seq, ws, "ReviewStateChanged", {}) as ServerEventEnvelope);
        break;
      }
      case "asked":
        await flush();
        expect(daemon.asked[step[1]] ?? 0, `${step[1]} asked so far`).toBe(step[2]);
        break;
      case "answer":
      case "fail": {
        const matching = daemon.inFlight.filter((c) => c.method === step[1]);
        expect(matching.length, `a ${step[1]} in flight`).toBeGreaterThan(0);
        (step[2] === "oldest" ? matching[0] : matching[matching.length - 1]).settle(step[0] === "fail");
        break;
      }
      case "showing":
        await flush();
        expect(shown()[step[1]], `${step[1]} shown now`).toBe(step[2]);
        break;
      case "drain":
        // A write's held reloads start a few tasks after its answer.
        await flush();
        await flush();
        for (let i = 0; daemon.inFlight.length > 0; i++) {
          expect(i, "the reloads come to rest").toBeLessThan(100);
          (step[1] === "oldest" ? daemon.inFlight[0] : daemon.inFlight[daemon.inFlight.length - 1]).settle(false);
          await flush();
          checkShown();
        }
        break;
    }
    await flush();
    checkShown();
  }

  return { store, daemon, shown, run, failures };
}

// The kinds of reload that make each read: file tree, git and review, review alone, full, notes,
// shown diff.
const READERS: Record<Method, number> = {
  getFileTree: 3,
  listFlatFiles: 2,
  getGitStatus: 2,
  getReviewOverview: 3,
  listReviewNotes: 3,
  getGitDiff: 1,
  markReviewed: 1,
  stageFiles: 1,
  listWorkspaces: 1,
};

interface Case {
  name: string;
  steps: Step[];
  shows: Partial<ReturnType<ReturnType<typeof harness>["shown"]>>;
  asked: Partial<Record<Method, number>>;
}

const cases: Case[] = [
  {
    name: "a burst of file events reads the tree twice and shows the last state",
    steps: [
      ["event", "FsChanged"],
      ["event", "FsChanged"],
      ["event", "FsChanged"],
      ["event", "FsChanged"],
      ["event", "FsChanged"],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@5", flatFiles: "w1@5" },
    asked: { getFileTree: 2, listFlatFiles: 2 },
  },
  {
    name: "a burst of git events reads git, review and the shown diff twice",
    steps: [
      ["event", "GitStateChanged"],
      ["event", "GitStateChanged"],
      ["event", "GitStateChanged"],
      ["event", "GitStateChanged"],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@4", gitStatus: "w1@4", reviewOverview: "w1@4", reviewNotes: "w1@4", activeReviewDiff: "w1@4" },
    asked: { getGitStatus: 2, getReviewOverview: 2, getGitDiff: 2 },
  },
  {
    name: "a burst that comes while the shown diff loads costs one more reload",
    steps: [
      ["event", "GitStateChanged"],
      ["drain", "oldest"],
      ["event", "GitStateChanged"],
      ["answer", "getGitStatus", "oldest"],
      ["answer", "getFileTree", "oldest"],
      ["answer", "getReviewOverview", "oldest"],
      ["answer", "listReviewNotes", "oldest"],
      ["event", "GitStateChanged"],
      ["event", "GitStateChanged"],
      ["drain", "newest"],
    ],
    shows: { gitStatus: "w1@4", activeReviewDiff: "w1@4" },
    asked: { getGitStatus: 3, getGitDiff: 3 },
  },
  {
    name: "interleaved kinds: the tree of an older file reload answering last is not shown",
    steps: [
      ["event", "FsChanged"],
      ["event", "GitStateChanged"],
      ["answer", "getFileTree", "newest"],
      ["answer", "getGitStatus", "oldest"],
      ["answer", "getReviewOverview", "oldest"],
      ["answer", "listReviewNotes", "oldest"],
      ["answer", "getFileTree", "oldest"],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@2", flatFiles: "w1@1", gitStatus: "w1@2" },
    asked: { getFileTree: 2, listFlatFiles: 1 },
  },
  {
    name: "notes events read the notes twice",
    steps: [
      ["event", "ReviewNotesChanged"],
      ["event", "ReviewNotesChanged"],
      ["event", "ReviewNotesChanged"],
      ["drain", "newest"],
    ],
    shows: { reviewNotes: "w1@3" },
    asked: { listReviewNotes: 2 },
  },
  {
    name: "a switch of workspace mid-reload drops the left workspace's answers",
    steps: [
      ["event", "GitStateChanged"],
      ["event", "FsChanged"],
      ["select", "w2"],
      ["drain", "newest"],
    ],
    shows: {
      tree: "w2@0",
      flatFiles: "w2@0",
      gitStatus: "w2@0",
      reviewOverview: "w2@0",
      reviewNotes: "w2@0",
      activeReviewDiff: "w2@0",
    },
    asked: { getGitStatus: 2, getReviewOverview: 2 },
  },
  {
    name: "a switch away and back keeps the newer reload's state",
    steps: [
      ["event", "GitStateChanged"],
      ["select", "w2"],
      ["select", "w1"],
      ["drain", "newest"],
    ],
    shows: { tree: "w1@1", gitStatus: "w1@1", reviewOverview: "w1@1", activeReviewDiff: "w1@1" },
    asked: {},
  },
  {
    name: "a failure mid-burst still runs the queued reload",
    steps: [
      ["event", "FsChanged"],
      ["event", "FsChanged"],
      ["event", "FsChanged"],
      ["fail", "getFileTree", "oldest"],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@3", flatFiles: "w1@3" },
    asked: { getFileTree: 2, listFlatFiles: 2 },
  },
  {
    name: "a failed git reload during a burst leaves the state to the one after it",
    steps: [
      ["event", "GitStateChanged"],
      ["event", "GitStateChanged"],
      ["answer", "getGitStatus", "oldest"],
      ["fail", "getReviewOverview", "oldest"],
      ["drain", "oldest"],
    ],
    shows: { gitStatus: "w1@2", reviewOverview: "w1@2", activeReviewDiff: "w1@2" },
    asked: { getGitStatus: 2, getReviewOverview: 2, getGitDiff: 1 },
  },
  {
    // The daemon reads one workspace's git state one reading at a time: asked together, the
    // status (which moves a staged row) could wait for the tree's and the overview's readings.
    name: "a git reload asks the tree and the overview once the status has answered",
    steps: [
      ["event", "GitStateChanged"],
      ["asked", "getGitStatus", 1],
      ["asked", "getFileTree", 0],
      ["asked", "getReviewOverview", 0],
      ["answer", "getGitStatus", "oldest"],
      ["asked", "getFileTree", 1],
      ["asked", "getReviewOverview", 1],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@1", gitStatus: "w1@1", reviewOverview: "w1@1" },
    asked: { getGitStatus: 1, getFileTree: 1, getReviewOverview: 1 },
  },
  {
    name: "a failed status still lets the tree and the overview be read",
    steps: [
      ["event", "GitStateChanged"],
      ["fail", "getGitStatus", "oldest"],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@1", reviewOverview: "w1@1" },
    asked: { getGitStatus: 1, getFileTree: 1, getReviewOverview: 1 },
  },
  {
    name: "the echo of one's own mark, before its answer, reloads nothing",
    steps: [["mark"], ["echo"], ["answer", "markReviewed", "oldest"], ["drain", "oldest"]],
    shows: { reviewOverview: "w1@1" },
    asked: { getGitStatus: 0, getReviewOverview: 0, getFileTree: 0, listReviewNotes: 0, getGitDiff: 0 },
  },
  {
    name: "the echo of one's own mark, after its answer, reloads nothing",
    steps: [["mark"], ["answer", "markReviewed", "oldest"], ["echo"], ["drain", "oldest"]],
    shows: { reviewOverview: "w1@1" },
    asked: { getGitStatus: 0, getReviewOverview: 0, getFileTree: 0, getGitDiff: 0 },
  },
  {
    name: "a mark during a git reload is not held back, and its echo reloads nothing",
    steps: [
      ["event", "GitStateChanged"],
      ["mark"],
      ["asked", "markReviewed", 1],
      ["echo"],
      ["answer", "getGitStatus", "oldest"],
      ["answer", "markReviewed", "oldest"],
      ["drain", "oldest"],
    ],
    shows: { reviewOverview: "w1@2", gitStatus: "w1@1" },
    asked: { getGitStatus: 1, getReviewOverview: 1 },
  },
  {
    name: "a mark made elsewhere reloads the overview and the shown diff, nothing of git",
    steps: [
      ["event", "ReviewStateChanged"],
      ["event", "ReviewStateChanged"],
      ["event", "ReviewStateChanged"],
      ["drain", "oldest"],
    ],
    shows: { reviewOverview: "w1@3", activeReviewDiff: "w1@3" },
    asked: {
      getReviewOverview: 2,
      getGitDiff: 2,
      getGitStatus: 0,
      getFileTree: 0,
      listFlatFiles: 0,
      listReviewNotes: 0,
    },
  },
  {
    name: "a mark made elsewhere while one's own is in flight reloads after the answer",
    steps: [
      ["mark"],
      ["event", "ReviewStateChanged"],
      ["echo"],
      ["asked", "getReviewOverview", 0],
      ["answer", "markReviewed", "oldest"],
      ["asked", "getReviewOverview", 1],
      ["drain", "oldest"],
    ],
    shows: { reviewOverview: "w1@2", activeReviewDiff: "w1@2" },
    asked: { getReviewOverview: 1, getGitStatus: 0 },
  },
  {
    name: "a git change's review event reads the review once more beside the git reload",
    steps: [
      ["event", "GitStateChanged"],
      ["event", "ReviewStateChanged"],
      ["drain", "oldest"],
    ],
    shows: { gitStatus: "w1@1", reviewOverview: "w1@2", activeReviewDiff: "w1@2" },
    asked: { getGitStatus: 1, getReviewOverview: 2 },
  },
  {
    name: "a review event while a git reload waits to start leaves the review to it",
    steps: [
      ["event", "GitStateChanged"],
      ["event", "GitStateChanged"],
      ["event", "ReviewStateChanged"],
      ["drain", "oldest"],
    ],
    shows: { gitStatus: "w1@3", reviewOverview: "w1@3", activeReviewDiff: "w1@3" },
    asked: { getGitStatus: 2, getReviewOverview: 2 },
  },
  {
    name: "the tree's count follows one's own mark, also when a tree asked before it answers after",
    steps: [
      ["event", "FsChanged"],
      ["mark"],
      ["echo"],
      ["answer", "markReviewed", "oldest"],
      ["answer", "getFileTree", "oldest"],
      ["drain", "oldest"],
    ],
    shows: { tree: "w1@1", treeCount: 0, reviewOverview: "w1@2" },
    asked: { getFileTree: 1, getReviewOverview: 0 },
  },
  {
    name: "the tree's count follows a mark made elsewhere without reading the tree",
    steps: [
      ["event", "FsChanged"],
      ["drain", "oldest"],
      ["mark"],
      ["answer", "markReviewed", "oldest"],
      ["event", "ReviewStateChanged"],
      ["echo"],
      ["drain", "oldest"],
    ],
    shows: { treeCount: 0, reviewOverview: "w1@3" },
    asked: { getFileTree: 1, getReviewOverview: 1 },
  },
  {
    name: "the status shows as soon as it comes, before the slower overview",
    steps: [
      ["event", "GitStateChanged"],
      ["asked", "getGitStatus", 1],
      ["answer", "getGitStatus", "oldest"],
      ["showing", "gitStatus", "w1@1"],
      ["showing", "reviewOverview", null],
      ["drain", "oldest"],
    ],
    shows: { gitStatus: "w1@1", reviewOverview: "w1@1" },
    asked: { getGitStatus: 1, getReviewOverview: 1 },
  },
  {
    name: "an outside change's two events read git and the review once",
    steps: [["pair"], ["drain", "oldest"]],
    shows: { gitStatus: "w1@1", reviewOverview: "w1@1", activeReviewDiff: "w1@1" },
    asked: { getGitStatus: 1, getReviewOverview: 1, getFileTree: 1, getGitDiff: 1, listWorkspaces: 0 },
  },
  ...(
    [
      ["before the answer", [["stage"], ["gitEcho"], ["answer", "stageFiles", "oldest"], ["drain", "oldest"]]],
      [
        "while the stage's reload runs",
        [["stage"], ["answer", "stageFiles", "oldest"], ["asked", "getGitStatus", 1], ["gitEcho"], ["drain", "oldest"]],
      ],
      ["after the stage's reload", [["stage"], ["answer", "stageFiles", "oldest"], ["drain", "oldest"], ["gitEcho"]]],
      [
        "behind an outside change's reload",
        [["pair"], ["stage"], ["gitEcho"], ["answer", "stageFiles", "oldest"], ["drain", "oldest"]],
      ],
    ] as Array<[string, Step[]]>
  ).map(([when, steps]): Case => {
    const outside = steps[0][0] === "pair" ? 1 : 0;
    return {
      name: `a stage reads each kind once for itself, its announcement arriving ${when}`,
      steps,
      shows: { gitStatus: `w1@${1 + outside}`, reviewOverview: `w1@${1 + outside}`, tree: `w1@${1 + outside}` },
      asked: {
        getGitStatus: 1 + outside,
        getReviewOverview: 1 + outside,
        getFileTree: 1 + outside,
        listReviewNotes: 1 + outside,
        getGitDiff: 1 + outside,
        listFlatFiles: 0,
        listWorkspaces: 0,
      },
    };
  }),
  {
    name: "a stage that failed lets the next events reload",
    steps: [["stage"], ["fail", "stageFiles", "oldest"], ["pair"], ["drain", "oldest"]],
    shows: { gitStatus: "w1@2", reviewOverview: "w1@2" },
    asked: { getGitStatus: 1, getReviewOverview: 1 },
  },
];

describe("reloads driven by daemon events", () => {
  it.each(cases)("$name", async ({ steps, shows, asked }) => {
    const h = harness();
    for (const step of steps) await h.run(step);
    expect(h.daemon.inFlight.map((c) => c.method)).toEqual([]);
    expect(h.shown()).toMatchObject(shows);
    for (const [method, times] of Object.entries(asked))
      expect(h.daemon.asked[method] ?? 0, `${method} asked`).toBe(times);
    // One reload of each kind per workspace at a time: a read is in flight at most once for
    // each kind of reload that makes it.
    for (const [key, most] of Object.entries(h.daemon.maxInFlight())) {
      expect(most, key).toBeLessThanOrEqual(READERS[key.split(" ")[0] as Method]);
    }
  });
});
