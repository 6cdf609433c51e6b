// The dialog in which a connection is created or edited, typed in or imported from a URL, and
// tested before it is saved. Its one core call is the test; AppFrame runs the save.
import { AlertCircle, CheckCircle2, Clipboard, Link, Loader2, Lock, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { testConnection } from '../bridge';
import type { ConnectionInfo, ConnectionPayload, DbType, SslMode } from '../bridge/types';
import {
  applyImport,
  buildPayload,
  initialFields,
  switchEngine,
  testCheck,
  testFeedback,
  type ConnectionFields,
  type TestFeedback,
} from '../lib/connectionForm';
import { parseConnectionUrl } from '../lib/connectionUrl';
import { errorText } from '../lib/errors';

export interface ConnectionFormProps {
  initialData: ConnectionInfo | null;
  isLoading: boolean;
  /** Why the last save failed, shown inside the form; none while there is nothing to show. */
  saveError?: string | null;
  onSave: (payload: ConnectionPayload) => void;
  onCancel: () => void;
}

const URL_PLACEHOLDER = 'postgresql://user:password@host:5432/database';
const LABEL = 'mb-2 block text-sm font-medium text-[var(--text-secondary)]';

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className={LABEL}>
        {label}
      </label>
      {children}
    </div>
  );
}

/** The form's fields that are typed in as text. */
type TextKey = 'name' | 'host' | 'port' | 'database' | 'user' | 'password';

interface TextFieldProps {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  type?: 'text' | 'number' | 'password';
  /** Names and addresses read best in a fixed-width face; the connection's own name does not. */
  mono?: boolean;
}

/** A labelled text input; a password is optional, never autofilled, and marked with a lock. */
function TextField({ id, label, value, onChange, placeholder, type = 'text', mono = true }: TextFieldProps) {
  const secret = type === 'password';
  const input = (
    <input
      id={id}
      type={type}
      className={['input', secret && 'pr-9', mono && 'font-mono'].filter(Boolean).join(' ')}
      placeholder={placeholder}
      required={!secret}
      autoComplete={secret ? 'off' : undefined}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
  return (
    <Field id={id} label={label}>
      {secret ? (
        <div className="relative">
          {input}
          <Lock className="pointer-events-none absolute top-1/2 right-3 h-4 w-4 -translate-y-1/2 text-[#64748b]" aria-hidden />
        </div>
      ) : (
        input
      )}
    </Field>
  );
}

export function ConnectionForm({ initialData, isLoading, saveError, onSave, onCancel }: ConnectionFormProps) {
  const editing = initialData !== null;
  const [fields, setFields] = useState<ConnectionFields>(() => initialFields(initialData));
  const [testResult, setTestResult] = useState<TestFeedback | null>(null);
  const [isTesting, setIsTesting] = useState(false);
  const [connectionUrl, setConnectionUrl] = useState('');
  const [urlError, setUrlError] = useState<string | null>(null);
  const ids = useId();
  const id = (name: string) => `${ids}-${name}`;

  // A test still running when the form closes has its answer dropped.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const sqlite = fields.db_type === 'sqlite';
  const mysql = fields.db_type === 'mysql';
  const set = (change: Partial<ConnectionFields>) => setFields((f) => ({ ...f, ...change }));
  const text = (key: TextKey, label: string, placeholder: string, more: Pick<TextFieldProps, 'type' | 'mono'> = {}) => (
    <TextField
      id={id(key)}
      label={label}
      value={fields[key]}
      onChange={(value) => set({ [key]: value })}
      placeholder={placeholder}
      {...more}
    />
  );

  const runTest = async () => {
    const problem = testCheck(fields, editing);
    if (problem) {
      setTestResult({ ok: false, message: problem });
      return;
    }
    setIsTesting(true);
    setTestResult(null);
    try {
      const answer = await testConnection(buildPayload(fields));
      if (mounted.current) setTestResult(testFeedback(answer));
    } catch (e) {
      if (mounted.current) setTestResult({ ok: false, message: 'Error: ' + errorText(e) });
    }
    if (mounted.current) setIsTesting(false);
  };

  const runImport = () => {
    if (connectionUrl.trim() === '') {
      setUrlError('Please enter a connection URL');
      return;
    }
    const imported = parseConnectionUrl(connectionUrl);
    if (!imported) {
      setUrlError('Invalid PostgreSQL connection URL');
      return;
    }
    setFields((f) => applyImport(f, imported));
    setConnectionUrl('');
    setUrlError(null);
    setTestResult({ ok: true, message: 'Connection details imported from URL' });
  };

  const pasteUrl = async () => {
    try {
      const text = await navigator.clipboard.readText();
      if (text && mounted.current) {
        setConnectionUrl(text);
        setUrlError(null);
      }
    } catch {
      if (mounted.current) setUrlError('Unable to read from clipboard');
    }
  };

  return (
    <div
      className="modal-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <form
        className="card animate-slide-up mx-4 flex max-h-[calc(100vh-2rem)] w-full max-w-[32rem] flex-col overflow-hidden"
        role="dialog"
        aria-modal="true"
        aria-labelledby={id('title')}
        data-testid="connection-form"
        onSubmit={(e) => {
          e.preventDefault();
          onSave(buildPayload(fields, initialData?.id));
        }}
      >
        <div className="flex items-start justify-between border-b border-[var(--border)] px-6 py-4">
          <div>
            <h2 id={id('title')} className="text-lg font-semibold text-[var(--text-primary)]">
              {editing ? 'Edit Connection' : 'New Connection'}
            </h2>
            <p className="mt-0.5 text-xs text-[var(--text-muted)]">
              {editing ? 'Update your database connection settings' : 'Add a new PostgreSQL database connection'}
            </p>
          </div>
          <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={onCancel}>
            <X className="h-4 w-4" aria-hidden />
          </button>
        </div>

        <div className="flex min-h-0 flex-col gap-5 overflow-auto p-6">
          <div className="rounded-xl border border-[var(--border)] bg-[var(--background-secondary)] p-4">
            <div className="mb-3 flex items-center gap-2 text-sm font-medium text-[var(--text-secondary)]">
              <Link className="h-4 w-4" aria-hidden />
              Import from URL
            </div>
            <div className="flex gap-2">
              <div className="relative flex-1">
                <input
                  type="text"
                  className="input pr-9 font-mono"
                  placeholder={URL_PLACEHOLDER}
                  aria-label="Connection URL"
                  value={connectionUrl}
                  onChange={(e) => {
                    setConnectionUrl(e.target.value);
                    setUrlError(null);
                  }}
                />
                <button
                  type="button"
                  className="absolute top-1/2 right-2 -translate-y-1/2 p-1 text-[var(--text-muted)] hover:text-[var(--text-primary)]"
                  title="Paste from clipboard"
                  aria-label="Paste from clipboard"
                  onClick={pasteUrl}
                >
                  <Clipboard className="h-4 w-4" aria-hidden />
                </button>
              </div>
              <button type="button" className="btn btn-secondary text-sm" onClick={runImport}>
                Import
              </button>
            </div>
            {urlError && (
              <div className="mt-2 flex items-center gap-1.5 text-xs text-[#f43f5e] dark:text-[#fb7185]" data-testid="url-error">
                <AlertCircle className="h-3.5 w-3.5 shrink-0" aria-hidden />
                {urlError}
              </div>
            )}
          </div>

          <div className="relative flex items-center justify-center">
            <div className="absolute inset-x-0 top-1/2 h-px bg-[var(--border)]" />
            <span className="relative bg-[var(--card)] px-3 text-xs text-[var(--text-muted)]">or fill manually</span>
          </div>

          <Field id={id('type')} label="Database Type">
            <select
              id={id('type')}
              className="select"
              value={fields.db_type}
              onChange={(e) => setFields((f) => switchEngine(f, e.target.value as DbType))}
            >
              <option value="postgres">PostgreSQL</option>
              <option value="mysql">MySQL / MariaDB</option>
              <option value="sqlite">SQLite</option>
            </select>
          </Field>

          {text('name', 'Connection Name', 'Production Database', { mono: false })}

          {!sqlite && (
            <div className="grid grid-cols-4 gap-4">
              <div className="col-span-3">{text('host', 'Host', 'localhost')}</div>
              {text('port', 'Port', mysql ? '3306' : '5432', { type: 'number' })}
            </div>
          )}

          {text('database', sqlite ? 'Database File Path' : 'Database', sqlite ? '/path/to/database.sqlite' : 'postgres')}

          {!sqlite && (
            <div className="grid grid-cols-2 gap-4">
              {text('user', 'Username', mysql ? 'root' : 'postgres')}
              <div>
                {text('password', 'Password', editing ? '••••••••' : 'Enter password', { type: 'password' })}
                {editing && <p className="mt-1 text-xs text-[var(--text-muted)]">Leave empty to keep current password</p>}
              </div>
            </div>
          )}

          {!sqlite && (
            <Field id={id('ssl')} label="SSL Mode">
              <select
                id={id('ssl')}
                className="select"
                value={fields.ssl_mode}
                onChange={(e) => set({ ssl_mode: e.target.value as SslMode })}
              >
                <option value="disable">Disable - No SSL encryption</option>
                <option value="require">Require - SSL required (recommended for cloud)</option>
              </select>
            </Field>
          )}

          {testResult && (
            <div
              className={`flex items-center gap-3 rounded-lg border p-4 text-sm ${
                testResult.ok
                  ? 'border-[rgba(16,185,129,0.2)] bg-[rgba(16,185,129,0.1)] text-[#059669] dark:text-[#6ee7b7]'
                  : 'border-[rgba(244,63,94,0.2)] bg-[rgba(244,63,94,0.1)] text-[#e11d48] dark:text-[#fda4af]'
              }`}
              role="status"
              data-testid="test-result"
              data-ok={testResult.ok}
            >
              {testResult.ok ? (
                <CheckCircle2 className="h-4 w-4 shrink-0" aria-hidden />
              ) : (
                <AlertCircle className="h-4 w-4 shrink-0" aria-hidden />
              )}
              <span className="min-w-0 break-words">{testResult.message}</span>
            </div>
          )}

          {saveError && (
            <div
              className="flex items-center gap-3 rounded-lg border border-[rgba(244,63,94,0.2)] bg-[rgba(244,63,94,0.1)] p-4 text-sm text-[#e11d48] dark:text-[#fda4af]"
              role="alert"
              data-testid="save-error"
            >
              <AlertCircle className="h-4 w-4 shrink-0" aria-hidden />
              <span className="min-w-0 break-words">{saveError}</span>
            </div>
          )}
        </div>

        <div className="flex items-center gap-3 border-t border-[var(--border)] bg-[var(--background-secondary)] px-6 py-4">
          <button
            type="button"
            className="btn btn-secondary flex items-center gap-2"
            disabled={isTesting || isLoading}
            onClick={runTest}
          >
            {isTesting && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
            {isTesting ? 'Testing...' : 'Test Connection'}
          </button>
          <div className="flex-1" />
          <button type="button" className="btn btn-ghost" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={isLoading}>
            {isLoading ? 'Saving...' : 'Save Connection'}
          </button>
        </div>
      </form>
    </div>
  );
}
