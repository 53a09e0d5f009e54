/** An on/off switch: a 36 × 20 track with a sliding knob. */
export function Switch({
  label,
  on,
  onToggle,
  disabled,
}: {
  label: string;
  on: boolean;
  onToggle: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={`modal-switch ${on ? "on" : ""}`}
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="modal-switch-knob" />
    </button>
  );
}
