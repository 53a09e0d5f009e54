import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ViewBoundary } from "./ViewBoundary";

let failing = true;
function Flaky() {
  if (failing) throw new TypeError("Cannot read properties of undefined (reading 'length')");
  return <p>review drawn</p>;
}

describe("ViewBoundary", () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it("keeps a view's failure to that view and draws it again on Reload", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    failing = true;
    render(
      <div>
        <ViewBoundary name="Title row">
          <p>title row</p>
        </ViewBoundary>
        <ViewBoundary name="Review">
          <Flaky />
        </ViewBoundary>
      </div>,
    );
    expect(screen.getByText("title row")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(
      "Review failed: Cannot read properties of undefined (reading 'length')",
    );
    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Reload Review" }));
    expect(screen.getByText("review drawn")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("title row")).toBeTruthy();
  });
});
