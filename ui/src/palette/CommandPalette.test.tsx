import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { daemonClient } from "../api/daemonClient";
import { markListingCut } from "../api/listingCut";
import type { SearchResp } from "../api/wire";
import type { Bridge } from "../bridge/bridge";
import { initialAppData, useAppStore } from "../stores/appStore";
import { useEditorStore } from "../stores/editorStore";
import { CommandPalette } from "./CommandPalette";

const bridge = { kind: "web-remote", titlebarLeftInsetPx: 0 } as Bridge;
const field = () => screen.getByLabelText("Palette query") as HTMLInputElement;
const rows = () => screen.queryAllByRole("option");
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const key = (name: string) => fireEvent.keyDown(field(), { key: name });

function openPalette(mode: "files" | "search" | "commands") {
  act(() => useAppStore.getState().setPaletteMode(mode));
}

beforeEach(() => {
  useAppStore.setState({
    ...initialAppData(),
    activeWorkspaceId: "w",
    flatFiles: ["src/foo/bar.ts", "docs/readme.md", "src/FooBar.ts"],
  });
});
afterEach(() => vi.useRealTimers());

describe("quick open", () => {
  it("ranks the files as the user types and opens the chosen one in the code editor", () => {
    const openFile = vi.spyOn(useEditorStore.getState(), "openFile").mockResolvedValue();
    useEditorStore.setState({ openFile });
    useAppStore.setState({ mode: "review" });
    render(<CommandPalette bridge={bridge} />);
    openPalette("files");
    expect(rows().map((r) => r.dataset.path)).toEqual(["src/foo/bar.ts", "docs/readme.md", "src/FooBar.ts"]);

    type("fb");
    expect(rows().map((r) => r.dataset.path)).toEqual(["src/FooBar.ts", "src/foo/bar.ts"]);
    expect([...rows()[0].querySelectorAll(".palette-hit")].map((b) => b.textContent)).toEqual(["F", "B"]);
    key("ArrowDown");
    key("ArrowDown");
    expect(rows()[1].getAttribute("aria-selected")).toBe("true");
    key("Enter");
    expect(openFile).toHaveBeenCalledWith("w", "src/foo/bar.ts", { focus: true });
    expect(useAppStore.getState()).toMatchObject({ paletteMode: "closed", mode: "code" });
  });

  it("switches to the commands with a leading '>' and back, and runs a command after closing", () => {
    render(<CommandPalette bridge={bridge} />);
    openPalette("files");
    type(">term");
    expect(rows().map((r) => r.dataset.commandId)).toHaveLength(5);
    expect(field().placeholder).toBe("Type a command…");
    type(">commit graph");
    key("Enter");
    expect(useAppStore.getState()).toMatchObject({ paletteMode: "closed", mode: "git" });

    openPalette("files");
    expect(field().value).toBe("");
    type("zzz");
    expect(screen.getByText("No matches found")).toBeTruthy();
    key("Escape");
    expect(useAppStore.getState().paletteMode).toBe("closed");
  });
});

describe("workspace search", () => {
  const reply: SearchResp = {
    query: "needle",
    total_matches: 1,
    truncated: false,
    files: [
      {
        path: "src/a.ts",
        matches: [{ line_number: 7, column: 3, line_text: "a needle here", match_start: 2, match_end: 8 }],
      },
    ],
  };

  it("sends only the text present 180 ms after the last keystroke, unchanged, with the toggles", async () => {
    vi.useFakeTimers();
    const search = vi.spyOn(daemonClient, "searchWorkspace").mockResolvedValue(reply);
    render(<CommandPalette bridge={bridge} />);
    openPalette("search");
    expect(screen.getByText("Type to search code across the workspace")).toBeTruthy();
    type("   ");
    act(() => vi.advanceTimersByTime(500));
    expect(search).not.toHaveBeenCalled();

    type(" nee");
    act(() => vi.advanceTimersByTime(100));
    type(" needle ");
    expect(screen.getByText("Searching workspace…")).toBeTruthy();
    act(() => vi.advanceTimersByTime(179));
    expect(search).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(search).toHaveBeenCalledTimes(1);
    expect(search).toHaveBeenCalledWith("w", {
      query: " needle ",
      is_regex: false,
      case_sensitive: false,
      include_hidden: false,
      max_results: 200,
    });
    expect(screen.getByText("1 match across 1 file")).toBeTruthy();
    expect(screen.getByText("needle").tagName).toBe("MARK");

    // Match Case runs the search again and stays on for the next opening.
    fireEvent.click(screen.getByTitle("Match Case"));
    await act(async () => vi.advanceTimersByTime(180));
    expect(search).toHaveBeenLastCalledWith("w", expect.objectContaining({ case_sensitive: true }));
    act(() => useAppStore.getState().setPaletteMode("closed"));
    openPalette("search");
    expect(screen.getByTitle("Match Case").getAttribute("aria-pressed")).toBe("true");
  });

  it("shows a failure's message, and ignores a reply that comes after the palette closed", async () => {
    vi.useFakeTimers();
    let answer!: (value: SearchResp) => void;
    const search = vi.spyOn(daemonClient, "searchWorkspace").mockRejectedValueOnce(new Error("regex parse error"));
    render(<CommandPalette bridge={bridge} />);
    openPalette("search");
    type("(");
    await act(async () => vi.advanceTimersByTime(180));
    expect(screen.getByText("regex parse error")).toBeTruthy();

    search.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    type("needle");
    act(() => vi.advanceTimersByTime(180));
    act(() => useAppStore.getState().setPaletteMode("closed"));
    openPalette("search");
    await act(async () => answer(reply));
    expect(rows()).toHaveLength(0);
    expect(screen.getByText("Type to search code across the workspace")).toBeTruthy();
  });

  it("says when quick open or the search saw only the daemon's first files", async () => {
    vi.useFakeTimers();
    const files = ["src/a.ts"];
    markListingCut(files, 15000);
    useAppStore.setState({ flatFiles: files });
    render(<CommandPalette bridge={bridge} />);
    openPalette("files");
    expect(screen.getByText("Only the first 15,000 files are offered")).toBeTruthy();
    type("zzz");
    expect(screen.getByText("Only the first 15,000 files are offered")).toBeTruthy();

    const cutReply = { ...reply };
    markListingCut(cutReply, 15000);
    vi.spyOn(daemonClient, "searchWorkspace").mockResolvedValueOnce(reply).mockResolvedValueOnce(cutReply);
    act(() => useAppStore.getState().setPaletteMode("search"));
    type("needle");
    await act(async () => vi.advanceTimersByTime(180));
    expect(screen.queryByText("Searched the first 15,000 files only")).toBeNull();
    type("needles");
    await act(async () => vi.advanceTimersByTime(180));
    expect(screen.getByText("Searched the first 15,000 files only")).toBeTruthy();
  });

  it("opens a hit at its line in the code editor", async () => {
    vi.useFakeTimers();
    const openFile = vi.fn().mockResolvedValue(undefined);
    useEditorStore.setState({ openFile });
    vi.spyOn(daemonClient, "searchWorkspace").mockResolvedValue(reply);
    render(<CommandPalette bridge={bridge} />);
    openPalette("search");
    type("needle");
    await act(async () => vi.advanceTimersByTime(180));
    fireEvent.click(rows()[0]);
    expect(openFile).toHaveBeenCalledWith("w", "src/a.ts", { line: 7, focus: true });
    expect(useAppStore.getState().paletteMode).toBe("closed");
  });
});
