import { ModalFrame } from "../ModalFrame";
import "./confirm.css";
import { useConfirmationStore } from "./confirmation";

/** The open confirmation, if any: Escape, the backdrop and Cancel answer no. */
export function ConfirmDialog() {
  const open = useConfirmationStore((s) => s.open);
  if (!open) return null;
  return (
    <ModalFrame label="Confirm" onClose={() => open.answer(false)} maxWidth={460} className="confirm-dialog">
      <div className="confirm-body">
        <p className="confirm-question">{open.question}</p>
        {open.details && (
          <div className="confirm-details">
            <p>{open.details.title}</p>
            <ul>
              {open.details.items.map((item) => (
                <li key={item} className="confirm-detail-item">
                  {item}
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      <footer className="modal-footer modal-footer-end">
        <button type="button" className="modal-button" onClick={() => open.answer(false)}>
          Cancel
        </button>
        <button type="button" className="modal-button modal-button-accent" autoFocus onClick={() => open.answer(true)}>
          {open.confirmLabel}
        </button>
      </footer>
    </ModalFrame>
  );
}
