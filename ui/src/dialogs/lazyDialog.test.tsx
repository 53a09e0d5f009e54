import { act, render, waitFor } from "@testing-library/react";
import { useEffect, useRef, useState, type ComponentType } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { pageKeyHold } from "../stores/pageKeyHold";
import { useAppStore } from "../stores/appStore";
import { lazyDialog } from "./lazyDialog";
import { fieldKeyText } from "./fieldKeyHold";

const press = (key: string, mods: Partial<KeyboardEventInit> = {}) =>
  (document.activeElement ?? document.body).dispatchEvent(
    new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods }),
  );

/** A dialog that focuses its filter as it opens, as the project browser does. */
function FilterDialog({ focus = true }: { focus?: boolean }) {
  const [filter, setFilter] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focus) field.current?.focus();
  }, [focus]);
  return (
    <div role="dialog">
      <input ref={field} aria-label="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
    </div>
  );
}

function loadLater() {
  let resolve: (component: ComponentType<{ focus?: boolean }>) => void = () => {};
  const loading = new Promise<ComponentType<{ focus?: boolean }>>((r) => (resolve = r));
  return { load: () => loading, done: () => resolve(FilterDialog) };
}

describe("a dialog whose code loads as it opens", () => {
  afterEach(() => {
    pageKeyHold.drop("test over");
    useAppStore.setState({ toasts: [] });
  });

  it("gives the field it focuses what was typed while it loaded, in order", async () => {
    const { load, done } = loadLater();
    const Dialog = lazyDialog(load, () => true, { field: "the filter" });
    const view = render(<Dialog />);
    for (const key of ["a", "p", "x", "Backspace", "p"]) press(key);
    // A chord is the page's, not the field's.
    press("k", { ctrlKey: true });
    await act(async () => done());
    const field = view.getByLabelText("Filter") as HTMLInputElement;
    expect(field.value).toBe("app");
    expect(document.activeElement).toBe(field);
    expect(pageKeyHold.holding).toBe(false);
  });

  it("says what was typed when the dialog gives no field the keyboard", async () => {
    const { load, done } = loadLater();
    const Dialog = lazyDialog(load, () => true, { field: "the filter" });
    const view = render(<Dialog focus={false} />);
    press("a");
    await act(async () => done());
    expect((view.getByLabelText("Filter") as HTMLInputElement).value).toBe("");
    // Named once the typing paused, with what was typed on meanwhile.
    press("b");
    await waitFor(() =>
      expect(useAppStore.getState().toasts.map((t) => t.message)).toEqual([
        "Not typed into the filter (it gives no field the keyboard): “ab”",
      ]),
    );
  });

  it.each<[string, Partial<KeyboardEventInit>, string | null]>([
    ["a", {}, "a"],
    ["A", { shiftKey: true }, "A"],
    ["Backspace", {}, "\u007f"],
    ["Enter", {}, null],
    ["Escape", {}, null],
    ["a", { ctrlKey: true }, null],
  ])("holds %s %o for a field as %j", (key, mods, text) => {
    expect(fieldKeyText(new KeyboardEvent("keydown", { key, ...mods }))).toBe(text);
  });
});
