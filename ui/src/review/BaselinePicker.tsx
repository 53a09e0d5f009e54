import { useEffect, useRef, useState } from "react";
import {
  baselineButtonText,
  baselineOnEnter,
  baselineRefList,
  filterBaselineRefs,
  freeBaselineRef,
} from "./baselineRefs";
import type { GitRefOption } from "../api/wire";
import { LoadFailure } from "../shared/LoadFailure";

interface Props {
  workspaceId: string;
  baseline: string;
  compareRefs: GitRefOption[];
  /** Why the refs could not be read last, or null. */
  refsFailure: string | null;
  onChoose(ref: string): void;
}

/** The "Compare Base Ref" button and its filterable popover of refs. */
export function BaselinePicker({ workspaceId, baseline, compareRefs, refsFailure, onChoose }: Props) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const rootRef = useRef<HTMLDivElement>(null);
  const refs = baselineRefList(refsFailure === null ? compareRefs : []);
  const shown = filterBaselineRefs(refs, filter);
  const free = freeBaselineRef(refs, filter);

  useEffect(() => setOpen(false), [workspaceId]);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const choose = (ref: string) => {
    setOpen(false);
    onChoose(ref);
  };
  const current = refs.find((r) => r.name === baseline);

  return (
    <div className="review-picker" ref={rootRef}>
      <button
        type="button"
        className="review-pill"
        aria-label="Compare Base Ref"
        onClick={() => {
          setFilter("");
          setOpen((o) => !o);
        }}
      >
        {baselineButtonText(refs, baseline)} ▾
      </button>
      {open && (
        <div className="review-picker-popover tahoe-glass-popover">
          <input
            autoFocus
            value={filter}
            placeholder="Filter branches or enter ref…"
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setOpen(false);
              if (e.key === "Enter") {
                const choice = baselineOnEnter(refs, filter);
                if (choice !== null) choose(choice);
              }
            }}
          />
          {refsFailure !== null && <LoadFailure what="The branches could not be listed." reason={refsFailure} />}
          <div className="review-picker-list">
            {shown.map((r) => (
              <button type="button" key={r.name} className="review-picker-row" onClick={() => choose(r.name)}>
                <span className="review-picker-check">{current?.name === r.name ? "✓" : ""}</span>
                <span className="review-picker-label">{r.label}</span>
                {r.short_sha !== "" && <span className="review-picker-sha">{r.short_sha}</span>}
              </button>
            ))}
            {free !== null && (
              <button type="button" className="review-picker-row" onClick={() => choose(free)}>
                <span className="review-picker-check" />
                <span className="review-picker-label">Compare vs "{free}"</span>
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
