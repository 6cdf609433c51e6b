import { AlertTriangle } from 'lucide-react';

export interface InstallPromptProps {
  /** Without it the prompt has no button. */
  onDismiss?: () => void;
}

export const INSTALL_PROMPT_DISMISSED_KEY = 'tessiva-install-prompt-dismissed';

function Step({ n, children }: { n: number; children: React.ReactNode }) {
  return (
    <li className="flex items-start gap-3">
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-[var(--accent)] text-xs font-medium text-white">
        {n}
      </span>
      <span>{children}</span>
    </li>
  );
}

export function InstallPrompt({ onDismiss }: InstallPromptProps) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-[4px]">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="install-prompt-title"
        className="mx-4 w-full max-w-[28rem] overflow-hidden rounded-xl border border-[var(--border)] bg-[var(--background)] shadow-[0_25px_50px_-12px_rgba(0,0,0,.25)]"
      >
        <div className="flex items-center border-b border-[var(--border)] bg-[var(--background-secondary)] px-6 py-4">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-[rgba(245,158,11,.2)]">
            <AlertTriangle className="h-6 w-6 text-[#f59e0b]" />
          </div>
          <div className="ml-3">
            <h2 id="install-prompt-title" className="text-lg font-semibold text-[var(--text-primary)]">
              Installation Required
            </h2>
            <p className="text-sm text-[var(--text-muted)]">Tessiva is running from a disk image</p>
          </div>
        </div>
        <div className="flex flex-col gap-4 px-6 py-5">
          <p className="text-sm text-[var(--text-secondary)]">
            For the best experience, please install Tessiva to your Applications folder:
          </p>
          <ol className="ml-4 flex flex-col gap-3 text-sm text-[var(--text-secondary)]">
            <Step n={1}>
              Drag <strong>Tessiva</strong> to your <strong>Applications</strong> folder
            </Step>
            <Step n={2}>Eject the disk image from Finder</Step>
            <Step n={3}>
              Open Tessiva from the <strong>Applications</strong> folder
            </Step>
          </ol>
          <div className="rounded-lg p-3 text-xs text-[var(--text-muted)]">
            <strong>Why?</strong> Running from the disk image can cause issues with settings, updates, and overall
            performance.
          </div>
        </div>
        <div className="flex justify-end border-t border-[var(--border)] bg-[var(--background-secondary)] px-6 py-4">
          {onDismiss && (
            <button
              type="button"
              className="rounded-lg px-4 py-2 text-sm font-medium text-[var(--text-secondary)] hover:bg-black/5 dark:hover:bg-white/5"
              onClick={onDismiss}
            >
              Continue Anyway
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
