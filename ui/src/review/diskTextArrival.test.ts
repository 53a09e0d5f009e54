import { describe, expect, it } from "vitest";
import { diskTextArrival } from "./diskTextArrival";

describe("a file's new disk text meets the review diff's right side", () => {
  it.each([
    ["no edit: the disk's text is shown", { shownText: "a", edited: false, savingText: null }, "b", "show"],
    ["an edit, the disk unchanged", { shownText: "a", edited: true, savingText: null }, "a", "keep"],
    ["an edit whose save wrote it", { shownText: "a", edited: true, savingText: "a+" }, "a+", "adopt"],
    ["typed on during its save", { shownText: "a", edited: true, savingText: "a+" }, "a+", "adopt"],
    ["an edit, the disk changed", { shownText: "a", edited: true, savingText: null }, "b", "conflict"],
    ["an edit, the disk changed during its save", { shownText: "a", edited: true, savingText: "a+" }, "b", "conflict"],
    ["an edit, the file removed", { shownText: "a", edited: true, savingText: null }, "", "conflict"],
  ] as const)("%s", (_what, side, disk, expected) => {
    expect(diskTextArrival(side, disk)).toBe(expected);
  });
});
