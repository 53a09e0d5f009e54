import { describe, expect, it } from "vitest";
import {
  copyLines,
  createTreeEntry,
  cutMessage,
  insertPathsInTerminal,
  pasteTreeEntries,
  pastedMessage,
  reloadTreeAndGit,
  renameTreeEntry,
  stageTreePaths,
  trashTreeEntries,
  type TreeOperationDeps,
} from "./treeOperations";

// A recorder of every call; `failOn` names request paths the daemon refuses, `reloadFailure`
// the message of a failing tree reload.
function recorder(
  options: { failOn?: string[]; message?: string; answer?: boolean; reloadFailure?: string; unsaved?: string[] } = {},
) {
  const calls: string[] = [];
  const toasts: string[] = [];
  const refuse = (path: string) => {
    if (options.failOn?.includes(path)) throw new Error(options.message ?? "");
  };
  const deps: TreeOperationDeps = {
    workspaceId: "ws",
    createEntry: async (r) => {
      calls.push(`create ${r.path} ${r.is_dir}`);
      refuse(r.path);
    },
    renameEntry: async (r) => {
      calls.push(`rename ${r.from_path} ${r.to_path}`);
      refuse(r.from_path);
    },
    deleteEntry: async (r) => {
      calls.push(`delete ${r.path} ${r.use_trash}`);
      refuse(r.path);
    },
    stageFiles: async () => {
      calls.push("stage");
    },
    unstageFiles: async () => {
      calls.push("unstage");
    },
    refreshFileTree: async () => {
      calls.push("refreshTree");
      if (options.reloadFailure !== undefined) throw new Error(options.reloadFailure);
    },
    refreshGitAndReview: async () => {
      calls.push("refreshGit");
      if (options.reloadFailure !== undefined) throw new Error(options.reloadFailure);
    },
    renameOpenPath: async (a, b) => {
      calls.push(`tabs ${a} ${b}`);
    },
    closeDeletedPaths: (paths) => {
      calls.push(`close ${paths.join(",")}`);
    },
    unsavedPaths: (paths) => (options.unsaved ?? []).filter((u) => paths.some((p) => u === p || u.startsWith(`${p}/`))),
    confirm: async (q) => {
      calls.push(`ask ${q.question}${q.details ? ` | ${q.details.title} ${q.details.items.join(", ")}` : ""}`);
      return options.answer ?? true;
    },
    toast: (kind, message) => {
      toasts.push(`${kind}: ${message}`);
    },
  };
  return { deps, calls, toasts };
}

describe("tree operations", () => {
  it.each([
    ["a create", (deps: TreeOperationDeps) => createTreeEntry(deps, "", "x.ts", false), "x.ts"],
    ["the reload after a Trash or paste", (deps: TreeOperationDeps) => reloadTreeAndGit(deps), undefined],
    ["a stage", (deps: TreeOperationDeps) => stageTreePaths(deps, ["a"], true), undefined],
  ] as const)("%s whose reload fails keeps its result and reports the reload", async (_what, run, result) => {
    for (const [failure, toast] of [
      ["daemon unreachable", "error: daemon unreachable"],
      ["", "error: Failed reloading the file tree"],
    ]) {
      const r = recorder({ reloadFailure: failure });
      await expect(run(r.deps)).resolves.toBe(result);
      expect(r.toasts).toEqual([toast]);
    }
  });

  it("trashes a folder once when files inside it are selected too, asking by its path", async () => {
    const r = recorder();
    expect(await trashTreeEntries(r.deps, ["src/a.ts", "src", "src/b.ts"])).toEqual(["src"]);
    expect(r.calls).toEqual(['ask Move "src" to Trash?', "delete src true", "close src"]);
  });

  it("names in its question the chosen files that have unsaved edits", async () => {
    const r = recorder({ answer: false, unsaved: ["docs/notes.md", "src/a.ts", "other.ts"] });
    await trashTreeEntries(r.deps, ["src", "docs/notes.md", "readme.md"]);
    expect(r.calls).toEqual([
      "ask Move 3 selected items to Trash? | These files have unsaved edits, which will be lost: docs/notes.md, src/a.ts",
    ]);
    const one = recorder({ unsaved: ["src/a.ts"] });
    await trashTreeEntries(one.deps, ["src/a.ts"]);
    expect(one.calls[0]).toBe(
      'ask Move "src/a.ts" to Trash? | This file has unsaved edits, which will be lost: src/a.ts',
    );
  });

  it("sends nothing when the question is refused", async () => {
    const r = recorder({ answer: false });
    expect(await trashTreeEntries(r.deps, ["a", "b"])).toEqual([]);
    expect(r.calls).toEqual(["ask Move 2 selected items to Trash?"]);
  });

  it("stops at the first failed delete and keeps what went", async () => {
    const r = recorder({ failOn: ["b"] });
    expect(await trashTreeEntries(r.deps, ["a", "b", "c"])).toEqual(["a"]);
    expect(r.calls.filter((c) => c.startsWith("delete"))).toEqual(["delete a true", "delete b true"]);
    expect(r.calls).toContain("close a");
    expect(r.toasts).toEqual(["error: Delete failed"]);
  });

  it("reports the daemon message of a failed create and sends nothing for a blank name", async () => {
    const r = recorder({ failOn: ["src/x.ts"], message: "path already exists: src/x.ts" });
    expect(await createTreeEntry(r.deps, "src", "   ", false)).toBeNull();
    expect(await createTreeEntry(r.deps, "src", " x.ts ", false)).toBeNull();
    expect(r.toasts).toEqual(["error: path already exists: src/x.ts"]);
    expect(await createTreeEntry(r.deps, "", "y", true)).toBe("y");
    expect(r.calls).toEqual(["create src/x.ts false", "create y true", "refreshTree"]);
  });

  it("renames and moves the open tabs; the same name sends nothing", async () => {
    const r = recorder();
    expect(await renameTreeEntry(r.deps, "src/a.ts", "a.ts")).toBeNull();
    expect(await renameTreeEntry(r.deps, "src/a.ts", "b.ts")).toBe("src/b.ts");
    expect(r.calls).toEqual(["rename src/a.ts src/b.ts", "tabs src/a.ts src/b.ts"]);
  });

  it("pastes until the first failure and reports it", async () => {
    const r = recorder({ failOn: ["b"] });
    const result = await pasteTreeEntries(r.deps, ["a", "b", "c", "docs"], "docs");
    expect(result).toEqual({ moves: [{ from: "a", to: "docs/a" }], completed: false });
    expect(r.toasts).toEqual(["error: Move failed"]);
  });

  it("copies lines or reports a refused clipboard", async () => {
    const r = recorder();
    let written = "";
    await copyLines(
      ["a", "b"],
      "Copied 2 relative paths",
      async (t) => {
        written = t;
      },
      r.deps.toast,
    );
    await copyLines(
      ["a"],
      "x",
      async () => {
        throw new Error("denied");
      },
      r.deps.toast,
    );
    expect(written).toBe("a\nb");
    expect(r.toasts).toEqual(["info: Copied 2 relative paths", "error: Failed copying to clipboard"]);
  });

  it("holds the paths ahead of what is typed, then brings a live terminal, and never types control characters", async () => {
    const events: string[] = [];
    const port = {
      holdAfter: (text: string) => events.push(`hold ${text}`),
      showLiveTerminal: async () => {
        events.push("show");
      },
    };
    const toasts: string[] = [];
    const toast = (_k: string, m: string) => {
      toasts.push(m);
    };
    expect(await insertPathsInTerminal(port, ["/w/my file.txt", "/w/src/a.ts"], toast)).toBe(true);
    expect(await insertPathsInTerminal(port, ["ok", "evil\u001b]0;x\u0007"], toast)).toBe(false);
    expect(events).toEqual(["hold '/w/my file.txt' /w/src/a.ts ", "show"]);
    expect(toasts).toHaveLength(1);
  });
});

describe("the cut and paste toasts", () => {
  it("say what is cut, then what moved where", () => {
    expect(cutMessage(["doc/AGENT_NOTES.md"])).toBe("Cut doc/AGENT_NOTES.md");
    expect(cutMessage(["a", "b"])).toBe("Cut 2 items");
    expect(pastedMessage([{ from: "doc/AGENT_NOTES.md", to: "notes/AGENT_NOTES.md" }], "notes")).toBe(
      "Moved doc/AGENT_NOTES.md to notes/AGENT_NOTES.md",
    );
    const two = [
      { from: "a", to: "lib/a" },
      { from: "b", to: "lib/b" },
    ];
    expect(pastedMessage(two, "lib")).toBe("Moved 2 items to lib");
    expect(pastedMessage(two, "")).toBe("Moved 2 items to the workspace's top folder");
  });
});
