import { describe, expect, it } from "vitest";
import {
  AUTHOR_WIDTH_KEY,
  GRAPH_WIDTH_KEY,
  SPLIT_PCT_KEY,
  readGraphColumnLayout,
  storeLayoutValue,
} from "./graphColumnStorage";

function memory(values: Record<string, string>) {
  return {
    getItem: (k: string) => values[k] ?? null,
    setItem: (k: string, v: string) => {
      values[k] = v;
    },
  };
}

describe("graph column layout in storage", () => {
  it("defaults without values or storage", () => {
    expect(readGraphColumnLayout(memory({}))).toEqual({ graphWidth: null, authorWidth: 124, splitPct: 54 });
    expect(readGraphColumnLayout(null)).toEqual({ graphWidth: null, authorWidth: 124, splitPct: 54 });
  });

  it("clamps stored values and treats non-numbers as absent", () => {
    const s = memory({ [GRAPH_WIDTH_KEY]: "500", [AUTHOR_WIDTH_KEY]: "wide", [SPLIT_PCT_KEY]: "10" });
    expect(readGraphColumnLayout(s)).toEqual({ graphWidth: 360, authorWidth: 124, splitPct: 32 });
  });

  it("writes decimal text and survives a refusing storage", () => {
    const values: Record<string, string> = {};
    storeLayoutValue(GRAPH_WIDTH_KEY, 90, memory(values));
    expect(values[GRAPH_WIDTH_KEY]).toBe("90");
    const refusing = {
      getItem: () => null,
      setItem: () => {
        throw new Error("quota");
      },
    };
    expect(() => storeLayoutValue(GRAPH_WIDTH_KEY, 90, refusing)).not.toThrow();
  });
});
