// The page-wide error banner under the header.
import { AlertCircle, X } from 'lucide-react';

export function ErrorBanner({ message, onDismiss }: { message: string; onDismiss: () => void }) {
  return (
    <div
      role="alert"
      className="animate-slide-up flex items-center gap-3 border-b border-[rgba(244,63,94,0.2)] bg-[rgba(244,63,94,0.1)] px-4 py-3"
    >
      <AlertCircle className="h-4 w-4 shrink-0 text-[#e11d48] dark:text-[#fda4af]" />
      <span className="flex-1 text-sm whitespace-pre-line text-[#e11d48] dark:text-[#fda4af]" data-testid="error-banner">
        {message}
      </span>
      <button
        type="button"
        aria-label="Dismiss error"
        className="rounded p-1 text-[#e11d48] hover:bg-[rgba(244,63,94,0.1)] dark:text-[#fda4af]"
        onClick={onDismiss}
      >
        <X size={16} />
      </button>
    </div>
  );
}
