import { riskFlagBadge } from "./riskFlagBadge";
import type { RiskFlag } from "../api/wire";

export function RiskBadgeView({ flag }: { flag: RiskFlag }) {
  const badge = riskFlagBadge(flag);
  return (
    <span className={`review-risk review-risk-${badge.tone}`}>
      {flag === "SecurityOrAuth" && (
        <svg width="9" height="10" viewBox="0 0 9 10" aria-hidden style={{ marginRight: 3 }}>
          <path d="M4.5 0 9 1.8v3C9 7.4 7 9.2 4.5 10 2 9.2 0 7.4 0 4.8v-3z" fill="currentColor" />
        </svg>
      )}
      {badge.text}
    </span>
  );
}
