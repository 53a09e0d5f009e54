import { describe, expect, it } from "vitest";
import { circleThrough, importedNames } from "./importCircles.mjs";

describe("the lint's check for import circles", () => {
  it("reads every relative import, of types and loaded later too", () => {
    const source = [
      'import { a } from "./a";',
      "import type {",
      "  B,",
      '} from "../b";',
      'export { c } from "./c";',
      'export * from "./d";',
      'import "./styles.css";',
      'import { useState } from "react";',
      'const later = () => import("./e");',
    ].join("\n");
    expect(importedNames(source)).toEqual(["./a", "../b", "./c", "./d", "./e"]);
  });

  const graph = {
    pageStores: ["appStoreCore", "leaveGuard"],
    leaveGuard: ["leaveRule"],
    leaveRule: [],
    appStoreCore: ["appStoreDeps"],
    appStoreDeps: ["leaveRule"],
    unsavedWork: ["appStore"],
    appStore: ["pageStores"],
  };
  const importsOf = (file) => graph[file] ?? [];

  it.each([
    ["a module that leads nowhere back", "pageStores", "leaveGuard", null],
    ["two ways to one module, no circle", "appStoreDeps", "leaveRule", null],
    [
      "the guard's old circle",
      "leaveGuard",
      "unsavedWork",
      ["leaveGuard", "unsavedWork", "appStore", "pageStores", "leaveGuard"],
    ],
    ["an import of itself", "leaveRule", "leaveRule", ["leaveRule", "leaveRule"]],
  ])("%s", (_what, start, target, circle) => {
    const withImport = { ...graph, [start]: [...(graph[start] ?? []), target] };
    expect(circleThrough(start, target, (file) => withImport[file] ?? importsOf(file))).toEqual(circle);
  });
});
