import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ReviewFileEntry } from "../api/wire";
import { REVIEW_FILE_ROW_HEIGHT, REVIEW_GROUP_ROW_HEIGHT, ReviewFileList } from "./ReviewFileList";

const entry = (i: number): ReviewFileEntry => ({
  path: `crate${i % 22}/src/file${String(i).padStart(4, "0")}.rs`,
  module_path: `crate${i % 22}`,
  category: "CoreCode",
  status: "Modified",
  staged: false,
  additions: 1,
  deletions: 1,
  total_hunks: 1,
  reviewed_hunks: 0,
  review_state: "Unreviewed",
  modified_ms: 0,
  hunk_hashes: ["h"],
  not_present: null,
});

describe("the review list of a large change", () => {
  const files = Array.from({ length: 2735 }, (_, i) => entry(i));
  const groups = [{ group: "all", entries: files }];
  const shownPaths = (container: HTMLElement) =>
    [...container.querySelectorAll(".review-file-row")].map((r) => r.getAttribute("data-path"));
  const list = (selectedPath: string | null) => (
    <ReviewFileList
      groups={groups}
      selectedPath={selectedPath}
      openNotesByPath={new Map()}
      onSelect={() => {}}
      onToggleReviewed={() => {}}
    />
  );

  it("builds the rows in view, not all, and follows the scroll", () => {
    const { container } = render(list(null));
    const first = shownPaths(container);
    expect(first.length).toBeGreaterThan(10);
    expect(first.length).toBeLessThan(60);
    expect(first[0]).toBe(files[0].path);
    const scroller = container.querySelector<HTMLElement>(".review-file-list")!;
    // The sizer keeps the whole list's height, so the scroll bar is that of the whole list.
    expect((scroller.firstElementChild as HTMLElement).style.height).toBe(
      `${REVIEW_GROUP_ROW_HEIGHT + files.length * REVIEW_FILE_ROW_HEIGHT}px`,
    );
    scroller.scrollTop = REVIEW_GROUP_ROW_HEIGHT + 2000 * REVIEW_FILE_ROW_HEIGHT;
    fireEvent.scroll(scroller);
    const scrolled = shownPaths(container);
    expect(scrolled).toContain(files[2000].path);
    expect(scrolled).not.toContain(files[0].path);
    expect(scrolled.length).toBeLessThan(60);
  });

  it("brings the selected file into view when the selection moves to it", () => {
    const { container, rerender } = render(list(files[0].path));
    rerender(list(files[2500].path));
    const selected = container.querySelector(".review-file-row.selected");
    expect(selected?.getAttribute("data-path")).toBe(files[2500].path);
    // Placed where it belongs in the whole list.
    expect((selected as HTMLElement).style.top).toBe(`${REVIEW_GROUP_ROW_HEIGHT + 2500 * REVIEW_FILE_ROW_HEIGHT}px`);
  });
});
