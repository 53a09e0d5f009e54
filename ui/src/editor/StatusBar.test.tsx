import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useEditorStore } from "../stores/editorStore";
import { StatusBar } from "./EditorArea";

describe("StatusBar", () => {
  afterEach(() => useEditorStore.setState({ cursorInfo: null, activePrimaryByWs: {}, activeSplitByWs: {} }));

  it.each([
    ["the file shown in the primary pane", { activePrimaryByWs: { w: "a.ts" } }, true],
    ["the file shown in the split pane", { activeSplitByWs: { w: "a.ts" } }, true],
    ["no file open", {}, false],
    ["another file shown", { activePrimaryByWs: { w: "b.ts" } }, false],
    ["the same path in another workspace", { activePrimaryByWs: { v: "a.ts" } }, false],
  ])("names the cursor's line and column only for %s", (_what, shown, named) => {
    useEditorStore.setState({ cursorInfo: { workspaceId: "w", path: "a.ts", line: 13, column: 17 }, ...shown });
    render(<StatusBar workspaceId="w" />);
    expect(screen.queryByText("Ln 13, Col 17") !== null).toBe(named);
  });
});
