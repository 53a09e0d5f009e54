import { moduleAdditionsPercent, moduleFullyReviewed } from "./reviewProgress";
import { RiskBadgeView } from "./RiskBadgeView";
import type { ModuleImpact } from "../api/wire";

/** One card per module with its review count, churn bar and first two risk badges. */
export function ImpactMap({
  modules,
  onOpenModule,
}: {
  modules: ModuleImpact[];
  onOpenModule(modulePath: string): void;
}) {
  return (
    <div className="review-impact-map">
      {modules.map((m) => (
        <button
          type="button"
          key={m.module_path}
          className="review-impact-card"
          onClick={() => onOpenModule(m.module_path)}
        >
          <div className="review-impact-title">
            <span className="review-mono">{m.module_path}</span>
            <span style={{ color: moduleFullyReviewed(m) ? "var(--status-add)" : "var(--accent)" }}>
              {m.reviewed_file_count}/{m.file_count}
            </span>
          </div>
          <div className="review-impact-bar">
            <div style={{ width: `${moduleAdditionsPercent(m)}%` }} />
          </div>
          <div className="review-impact-foot">
            <span className="review-add">+{m.additions}</span>
            <span className="review-del">-{m.deletions}</span>
            {m.risk_flags.slice(0, 2).map((f) => (
              <RiskBadgeView key={f} flag={f} />
            ))}
          </div>
        </button>
      ))}
    </div>
  );
}
