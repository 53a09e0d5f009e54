import type { ReactNode } from "react";

// Marks a region of the window that later work fills; shows its name so it can be found.
export function SlotPlaceholder({ name, className, children }: { name: string; className?: string; children?: ReactNode }) {
  return (
    <div className={`slot-placeholder ${className ?? ""}`} data-slot={name}>
      <span className="slot-name">{name}</span>
      {children}
    </div>
  );
}

/** A dialog slot: on a backdrop that closes it, shown only while `open`. */
export function PlaceholderDialog({ name, open, onClose }: { name: string; open: boolean; onClose: () => void }) {
  if (!open) return null;
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog tahoe-glass-popover" role="dialog" aria-label={name} onClick={(e) => e.stopPropagation()}>
        <SlotPlaceholder name={name} />
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
