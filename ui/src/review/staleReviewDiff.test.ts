import { beforeEach, describe, expect, it, vi } from "vitest";
import { daemonClient } from "../api/daemonClient";
import type { FileDiffPayload } from "../api/wire";
import { initialAppData, useAppStore } from "../stores/appStore";

const diff = (path: string): FileDiffPayload => ({
  path,
  old_path: null,
  old_content: "",
  new_content: "",
  is_binary: false,
  is_submodule: false,
  hunks: [],
  too_large: null,
  not_present: null,
});

beforeEach(() => {
  useAppStore.setState({ ...initialAppData(), activeWorkspaceId: "w1" });
});

describe("a review diff that answers late", () => {
  it.each([
    ["another file", { reviewSelectedPath: "b.ts" }],
    ["another baseline", { reviewBaseline: "main" }],
    ["another workspace", { activeWorkspaceId: "w2" }],
  ])("is dropped once the user moved to %s", async (_, moved) => {
    let answer!: (d: FileDiffPayload) => void;
    vi.spyOn(daemonClient, "getGitDiff").mockReturnValue(new Promise((r) => (answer = r)));
    const loading = useAppStore.getState().selectReviewFile("a.ts");
    useAppStore.setState(moved);
    answer(diff("a.ts"));
    await loading;
    expect(useAppStore.getState().activeReviewDiff).toBeNull();
  });

  it("is kept while the user stays on it", async () => {
    vi.spyOn(daemonClient, "getGitDiff").mockResolvedValue(diff("a.ts"));
    await useAppStore.getState().selectReviewFile("a.ts");
    expect(useAppStore.getState().activeReviewDiff?.path).toBe("a.ts");
  });

  it("says why it failed, for its own file only", async () => {
    vi.spyOn(daemonClient, "getGitDiff").mockRejectedValue(new Error("index is locked"));
    await useAppStore.getState().selectReviewFile("a.ts");
    expect(useAppStore.getState().reviewDiffFailure).toEqual({ path: "a.ts", message: "index is locked" });
    vi.spyOn(daemonClient, "getGitDiff").mockResolvedValue(diff("b.ts"));
    const loading = useAppStore.getState().selectReviewFile("b.ts");
    expect(useAppStore.getState().reviewDiffFailure).toBeNull();
    await loading;
    expect(useAppStore.getState().activeReviewDiff?.path).toBe("b.ts");
  });
});
