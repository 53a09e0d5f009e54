import { useAppStore } from "../stores/appStore";
import { Icon } from "../shared/Icon";

export function ToastStack() {
  const toasts = useAppStore((s) => s.toasts);
  const dismissToast = useAppStore((s) => s.dismissToast);
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" role="status">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast tahoe-glass-popover toast-${toast.kind}`} data-testid="toast">
          <span className="toast-message">{toast.message}</span>
          {toast.undo && (
            <button
              type="button"
              className="btn btn-small"
              onClick={() => void useAppStore.getState().undoDiscard(toast.id, toast.undo!)}
            >
              <Icon name="undo" /> Undo
            </button>
          )}
          {toast.copy && (
            <button
              type="button"
              className="btn btn-small"
              onClick={() => void useAppStore.getState().copyToastText(toast.id)}
            >
              {toast.copy.label}
            </button>
          )}
          <button type="button" className="icon-btn" aria-label="Dismiss" onClick={() => dismissToast(toast.id)}>
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}
