import { AlertTriangle, Check, Info, X } from 'lucide-react';
import type { Toast, ToastType } from './ToastProvider';

const LOOK: Record<ToastType, { border: string; background: string; color: string; Icon: typeof Check }> = {
  success: { border: 'rgba(16,185,129,.5)', background: 'rgba(16,185,129,.1)', color: '#34d399', Icon: Check },
  error: { border: 'rgba(244,63,94,.5)', background: 'rgba(244,63,94,.1)', color: '#fb7185', Icon: X },
  info: { border: 'rgba(59,130,246,.5)', background: 'rgba(59,130,246,.1)', color: '#60a5fa', Icon: Info },
  warning: { border: 'rgba(245,158,11,.5)', background: 'rgba(245,158,11,.1)', color: '#fbbf24', Icon: AlertTriangle },
};

export function ToastItem({ toast, onClose }: { toast: Toast; onClose: (id: string) => void }) {
  const look = LOOK[toast.type];
  const Icon = look.Icon;
  return (
    <div
      role="status"
      data-toast-type={toast.type}
      className="toast flex items-start gap-3 border min-w-[300px] max-w-[400px]"
      style={{ borderColor: look.border, backgroundColor: look.background }}
    >
      <Icon size={18} className="shrink-0" style={{ color: look.color }} />
      <div className="flex-1 min-w-0">
        <div className="text-sm font-medium text-[var(--text-primary)]">{toast.title}</div>
        {toast.message !== undefined && toast.message !== '' && (
          <div className="mt-0.5 text-xs text-[var(--text-muted)] truncate" title={toast.message}>
            {toast.message}
          </div>
        )}
      </div>
      <button
        type="button"
        aria-label="Close"
        className="shrink-0 rounded p-0.5 text-[var(--text-muted)] hover:bg-white/10"
        onClick={() => onClose(toast.id)}
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function ToastContainer({ toasts, onClose }: { toasts: Toast[]; onClose: (id: string) => void }) {
  if (toasts.length === 0) return null;
  return (
    <div className="fixed right-4 bottom-4 z-50 flex flex-col gap-2">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} onClose={onClose} />
      ))}
    </div>
  );
}
