import { riskFlagBadge } from "./riskFlagBadge";
import type { RiskFlag } from "../api/wire";

export function RiskBadgeView({ flag }: { flag: RiskFlag }) {
  const badge = riskFlagBadge(flag);
  return (
    <span className={`review-risk review-risk-${badge.tone}`}>
      {flag === "SecurityOrAuth" && <span aria-hidden>🛡 </span>}
      {badge.text}
    </span>
  );
}
