import { persistentStorage, readStored, writeStored } from "../shared/browserStorage";
import { AUTHOR_COL, GRAPH_COL, SPLIT_PCT, clampWidth } from "./graphLayout";

export const GRAPH_WIDTH_KEY = "lurvik.gitGraph.graphColWidth";
export const AUTHOR_WIDTH_KEY = "lurvik.gitGraph.authorColWidth";
export const SPLIT_PCT_KEY = "lurvik.gitGraph.splitPct";

export interface GraphColumnLayout {
  /** Null until the user has chosen one: then the width follows the lanes. */
  graphWidth: number | null;
  authorWidth: number;
  splitPct: number;
}

type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

const defaultStorage = (): Storage | null => persistentStorage();

function readNumber(storage: Storage | null, key: string): number | null {
  const text = readStored(key, storage);
  if (text === null || text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export function readGraphColumnLayout(storage: Storage | null = defaultStorage()): GraphColumnLayout {
  const graph = readNumber(storage, GRAPH_WIDTH_KEY);
  const author = readNumber(storage, AUTHOR_WIDTH_KEY);
  const split = readNumber(storage, SPLIT_PCT_KEY);
  return {
    graphWidth: graph === null ? null : clampWidth(graph, GRAPH_COL.min, GRAPH_COL.max),
    authorWidth: clampWidth(author ?? AUTHOR_COL.initial, AUTHOR_COL.min, AUTHOR_COL.max),
    splitPct: clampWidth(split ?? SPLIT_PCT.initial, SPLIT_PCT.min, SPLIT_PCT.max),
  };
}

export function storeLayoutValue(key: string, value: number, storage: Storage | null = defaultStorage()): void {
  // Where storage refuses, the width still applies for this session.
  writeStored(key, String(value), storage);
}
