import { render, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ModuleImpact } from "../api/wire";
import { fileEntry } from "../stores/review/testEntries";
import { ImpactMap } from "./ImpactMap";
import { ReviewFileList } from "./ReviewFileList";

const why = "not present in this partial clone: could not fetch 0ff3bbb from promisor remote 'origin'";

const moduleOf = (additions: number | null, deletions: number | null): ModuleImpact => ({
  module_path: "src",
  file_count: 2,
  reviewed_file_count: 0,
  hunk_count: 2,
  reviewed_hunk_count: 0,
  additions,
  deletions,
  risk_flags: [],
});

// Lines the daemon could not count (null, with the reason) are shown as unknown, never as 0.
describe("counts of content that is not present", () => {
  it("the file list names the reason in place of the counts, and counts the rest", () => {
    const files = [
      fileEntry("src/gone.rs", { additions: null, deletions: null, not_present: why }),
      fileEntry("src/here.rs", { additions: 3, deletions: 1 }),
    ];
    const { container } = render(
      <ReviewFileList
        groups={[{ group: "src", entries: files }]}
        selectedPath={null}
        openNotesByPath={new Map()}
        onSelect={() => {}}
        onToggleReviewed={() => {}}
      />,
    );
    const row = (path: string) => container.querySelector<HTMLElement>(`.review-file-row[data-path="${path}"]`)!;
    const gone = within(row("src/gone.rs"));
    expect(gone.getByRole("img", { name: `Lines unknown: ${why}` }).textContent).toBe("—");
    expect(row("src/gone.rs").querySelector(".review-add, .review-del")).toBeNull();
    expect(row("src/here.rs").querySelector(".review-add")?.textContent).toBe("+3");
    expect(row("src/here.rs").querySelector(".review-del")?.textContent).toBe("-1");
    expect(within(row("src/here.rs")).queryByRole("img", { name: /Lines unknown/ })).toBeNull();
  });

  it("a module's card shows its sums unknown and no churn", () => {
    const { container, getByRole } = render(<ImpactMap modules={[moduleOf(null, null)]} onOpenModule={() => {}} />);
    getByRole("img", { name: "Lines unknown: the content of a file in it is not present" });
    expect(container.querySelector(".review-add, .review-del")).toBeNull();
    expect(container.querySelector(".review-impact-bar")!.classList.contains("unknown")).toBe(true);
    expect(container.querySelector<HTMLElement>(".review-impact-bar > div")!.style.width).toBe("0%");
  });
});
