import type { RiskFlag } from "../api/wire";

export type RiskTone = "del" | "mod" | "accent" | "untracked";

export interface RiskBadge {
  text: string;
  tone: RiskTone;
}

const badges: Record<RiskFlag, RiskBadge> = {
  SecurityOrAuth: { text: "Auth/Security", tone: "del" },
  ConfigOrBuild: { text: "Config/Build", tone: "mod" },
  HighChurn: { text: "High Churn", tone: "accent" },
  DeletedFiles: { text: "Deletions", tone: "del" },
  NewUntracked: { text: "New Files", tone: "untracked" },
};

export function riskFlagBadge(flag: RiskFlag): RiskBadge {
  return badges[flag];
}
