import { describe, expect, it } from "vitest";
import type { Mode } from "../stores/appStore";
import { createCloseTabOrTerminal } from "./closeTabOrTerminal";

function harness(options: { mode?: Mode; inDrawer?: boolean; session?: string | null; tab?: string | null } = {}) {
  let clock = 1_000_000;
  const closed: string[] = [];
  const close = createCloseTabOrTerminal({
    now: () => clock,
    focusInDrawer: () => options.inDrawer ?? false,
    mode: () => options.mode ?? "code",
    focusedTerminalSessionId: () => options.session ?? null,
    closeTerminal: (_ws, id) => closed.push(`terminal ${id}`),
    focusedTab: () => (options.tab === null ? null : { pane: "primary", path: options.tab ?? "a.ts" }),
    closeTab: (_ws, pane, path) => closed.push(`${pane} ${path}`),
  });
  return { close, closed, advance: (ms: number) => (clock += ms) };
}

describe("closeTabOrTerminal", () => {
  const cases: Array<[string, Parameters<typeof harness>[0], string[]]> = [
    ["code mode closes the focused pane's tab", { mode: "code" }, ["primary a.ts"]],
    ["code mode without a tab closes nothing", { mode: "code", tab: null }, []],
    ["review mode closes nothing", { mode: "review" }, []],
    ["git mode closes nothing", { mode: "git" }, []],
    [
      "focus in the drawer closes the focused terminal",
      { mode: "review", inDrawer: true, session: "s1" },
      ["terminal s1"],
    ],
    ["focus in the drawer without a session closes nothing, not even a tab", { mode: "code", inDrawer: true }, []],
  ];
  it.each(cases)("%s", (_name, options, expected) => {
    const h = harness(options);
    h.close("w");
    expect(h.closed).toEqual(expected);
  });

  it("lets one of two requests 100 ms apart act, and both of two 200 ms apart", () => {
    const h = harness();
    h.close("w");
    h.advance(100);
    h.close("w");
    expect(h.closed).toHaveLength(1);
    h.advance(200);
    h.close("w");
    expect(h.closed).toHaveLength(2);
  });

  it("does not start the guard without a workspace", () => {
    const h = harness();
    h.close(null);
    h.close("w");
    expect(h.closed).toEqual(["primary a.ts"]);
  });
});
