import { describe, expect, it } from "vitest";
import { riskFlagBadge } from "./riskFlagBadge";

describe("riskFlagBadge", () => {
  it.each([
    ["SecurityOrAuth", "Auth/Security", "del"],
    ["ConfigOrBuild", "Config/Build", "mod"],
    ["HighChurn", "High Churn", "accent"],
    ["DeletedFiles", "Deletions", "del"],
    ["NewUntracked", "New Files", "untracked"],
  ] as const)("%s", (flag, text, tone) => {
    expect(riskFlagBadge(flag)).toEqual({ text, tone });
  });
});
