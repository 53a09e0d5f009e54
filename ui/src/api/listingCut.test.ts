import { describe, expect, it, vi } from "vitest";
import { cutNotice, groupThousands } from "./listingCut";

describe("groupThousands", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [15000, "15,000"],
    [100000, "100,000"],
    [1234567, "1,234,567"],
  ])("%d reads %s", (count, text) => {
    expect(groupThousands(count)).toBe(text);
  });
});

describe("cutNotice", () => {
  it("says where the list was cut without loading the locale's number formats", () => {
    // The first toLocaleString of a page costs tens of milliseconds in the tree's first render.
    const toLocale = vi.spyOn(Number.prototype, "toLocaleString");
    expect(cutNotice(15000, "tree")).toBe("Showing the first 15,000 entries");
    expect(cutNotice(15000, "files")).toBe("Only the first 15,000 files are offered");
    expect(cutNotice(15000, "search")).toBe("Searched the first 15,000 files only");
    expect(toLocale).not.toHaveBeenCalled();
  });
});
