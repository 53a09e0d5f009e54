import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";
import { askConfirmation, useConfirmationStore } from "./confirmation";

afterEach(() => useConfirmationStore.setState({ open: null }));

const request = {
  question: 'Move "a.ts" to Trash?',
  details: { title: "Unsaved:", items: ["a.ts"] },
  confirmLabel: "Move to Trash",
};

describe("the page's confirmation", () => {
  it("shows the question with its list and answers yes only for the agreeing button", async () => {
    render(<ConfirmDialog />);
    let answer = askConfirmation(request);
    await screen.findByText('Move "a.ts" to Trash?');
    expect(screen.getByRole("listitem").textContent).toBe("a.ts");
    fireEvent.click(screen.getByRole("button", { name: "Move to Trash" }));
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();

    answer = askConfirmation({ ...request, details: null });
    await screen.findByRole("dialog", { name: "Confirm" });
    expect(screen.queryByRole("list")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await expect(answer).resolves.toBe(false);
  });

  it("answers no to a question a newer one replaces", async () => {
    const first = askConfirmation(request);
    let second!: Promise<boolean>;
    act(() => {
      second = askConfirmation({ ...request, question: "Second?" });
    });
    await expect(first).resolves.toBe(false);
    expect(useConfirmationStore.getState().open?.question).toBe("Second?");
    act(() => useConfirmationStore.getState().open?.answer(true));
    await expect(second).resolves.toBe(true);
  });
});
