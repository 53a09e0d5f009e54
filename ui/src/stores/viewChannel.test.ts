import { describe, expect, it } from "vitest";
import { createViewChannel } from "./viewChannel";

describe("the view channel", () => {
  it("drops a request while no view is mounted for its target", () => {
    const channel = createViewChannel<{ act(): string }>();
    const acted: string[] = [];
    const unmount = channel.mount("a", { act: () => (acted.push("a"), "done") });
    expect(channel.ask("b", (view) => view.act())).toBeUndefined();
    expect(channel.ask("a", (view) => view.act())).toBe("done");
    unmount();
    expect(channel.ask("a", (view) => view.act())).toBeUndefined();
    expect(acted).toEqual(["a"]);
  });

  it("gives the latest view still mounted each request, whatever order they unmount in", () => {
    const channel = createViewChannel<string>();
    const latest = () => channel.ask("s", (view) => view);
    const first = channel.mount("s", "first");
    const second = channel.mount("s", "second");
    expect(latest()).toBe("second");
    first(); // an older view going away leaves the newer one
    expect(latest()).toBe("second");
    const third = channel.mount("s", "third");
    second();
    expect(latest()).toBe("third");
    third();
    third(); // unmounting twice (a repeated clean-up) takes away nothing else
    expect(latest()).toBeUndefined();
  });

  it("tells one mounting from another of the same view", () => {
    const channel = createViewChannel<string>();
    const earlier = channel.mount("s", "same");
    const later = channel.mount("s", "same");
    earlier();
    expect(channel.ask("s", (view) => view)).toBe("same");
    later();
    expect(channel.ask("s", (view) => view)).toBeUndefined();
  });
});
