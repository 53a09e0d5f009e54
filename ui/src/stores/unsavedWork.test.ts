import { afterEach, describe, expect, it } from "vitest";
import { useEditorStore, type EditorBuffer } from "./editorStore";
import { ONLY_VIEW, pageViews } from "./pageViews";
import { unsavedFiles } from "./unsavedWork";

const buffer = (path: string, isDirty: boolean) =>
  ({ key: `ws::${path}`, workspaceId: "ws", path, isDirty }) as EditorBuffer;

describe("unsavedFiles", () => {
  afterEach(() => useEditorStore.setState({ buffers: {} }));

  it("names every changed buffer, shown in a tab or not, and the review diff's edit", () => {
    useEditorStore.setState({
      buffers: { a: buffer("src/a.ts", true), b: buffer("src/b.ts", false), c: buffer("closed.ts", true) },
      primaryTabsByWs: { ws: ["src/a.ts", "src/b.ts"] },
    });
    let reviewEdit: string | null = "src/review.ts";
    const unmount = pageViews.reviewDiff.mount(ONLY_VIEW, { save: async () => true, unsavedPath: () => reviewEdit });
    expect(unsavedFiles()).toEqual([
      { workspaceId: "ws", path: "src/a.ts", place: "editor" },
      { workspaceId: "ws", path: "closed.ts", place: "editor" },
      { path: "src/review.ts", place: "review" },
    ]);
    reviewEdit = null;
    expect(unsavedFiles()).toHaveLength(2);
    unmount();
    useEditorStore.setState({ buffers: { b: buffer("src/b.ts", false) } });
    expect(unsavedFiles()).toEqual([]);
  });
});
