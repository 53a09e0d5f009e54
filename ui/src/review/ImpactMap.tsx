import { moduleAdditionsPercent, moduleFullyReviewed } from "./reviewProgress";
import { RiskBadgeView } from "./RiskBadgeView";
import type { ModuleImpact } from "../api/wire";
import { LineCounts } from "../shared/LineCounts";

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
          {/* No churn to draw while its lines are unknown. */}
          <div className={m.additions === null ? "review-impact-bar unknown" : "review-impact-bar"}>
            <div style={{ width: `${moduleAdditionsPercent(m)}%` }} />
          </div>
          <div className="review-impact-foot">
            <LineCounts
              additions={m.additions}
              deletions={m.deletions}
              notPresent={null}
              addClass="review-add"
              delClass="review-del"
            />
            {m.risk_flags.slice(0, 2).map((f) => (
              <RiskBadgeView key={f} flag={f} />
            ))}
          </div>
        </button>
      ))}
    </div>
  );
}
