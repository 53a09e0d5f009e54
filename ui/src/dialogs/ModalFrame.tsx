import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { Icon, type IconName } from "../shared/Icon";
import "./dialogs.css";

interface ModalFrameProps {
  /** The dialog's accessible name. */
  label: string;
  onClose: () => void;
  /** False while the dialog is busy: neither Escape nor the backdrop closes it then. */
  closable?: boolean;
  maxWidth: number;
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}

/**
 * A dialog on a dimmed backdrop over the whole window. A click on the backdrop and the
 * Escape key (wherever the focus is) close it; clicks inside the panel do not.
 */
export function ModalFrame({ label, onClose, closable = true, maxWidth, className, style, children }: ModalFrameProps) {
  const latest = useRef({ onClose, closable });
  latest.current = { onClose, closable };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !latest.current.closable) return;
      event.preventDefault();
      latest.current.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      className="modal-backdrop"
      data-testid="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && latest.current.closable) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`modal-panel tahoe-glass-popover ${className ?? ""}`}
        style={{ maxWidth, ...style }}
      >
        {children}
      </div>
    </div>
  );
}

interface ModalHeaderProps {
  icon?: IconName;
  /** A fainter tile behind the icon. */
  faintIcon?: boolean;
  title: ReactNode;
  subtitle: ReactNode;
  closeLabel: string;
  onClose: () => void;
  closeDisabled?: boolean;
  /** Set off from the body by a rule. */
  ruled?: boolean;
  /** Buttons before the close button. */
  actions?: ReactNode;
}

/** A dialog's title row: an icon on an accent tile, the title over a line of text, the close button. */
export function ModalHeader({
  icon,
  faintIcon,
  title,
  subtitle,
  closeLabel,
  onClose,
  closeDisabled,
  ruled,
  actions,
}: ModalHeaderProps) {
  return (
    <header className={`modal-header ${ruled ? "modal-header-ruled" : ""}`}>
      {icon ? (
        <span className={`modal-icon-tile ${faintIcon ? "faint" : ""}`}>
          <Icon name={icon} size={16} />
        </span>
      ) : null}
      <div className="modal-title-block">
        <h2 className="modal-title">{title}</h2>
        <p className="modal-subtitle">{subtitle}</p>
      </div>
      {actions}
      <CloseButton label={closeLabel} onClick={onClose} disabled={closeDisabled} />
    </header>
  );
}

/** A failure's text in the dialog's error colour, or nothing. */
export function ErrorBox({ message, className }: { message: string | null; className?: string }) {
  if (message === null) return null;
  return (
    <div className={`modal-error ${className ?? ""}`} role="alert">
      {message}
    </div>
  );
}

function CloseButton({ label, onClick, disabled }: { label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      className="modal-icon-button"
      aria-label={label}
      title={label}
      onClick={onClick}
      disabled={disabled}
    >
      <Icon name="close" />
    </button>
  );
}
