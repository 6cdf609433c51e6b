// Stand-in: a plain form until the real one replaces this file. It keeps the props that
// AppFrame passes.
import { useState } from 'react';
import type { ConnectionInfo, ConnectionPayload, DbType, SslMode } from '../bridge/types';

export interface ConnectionFormProps {
  initialData: ConnectionInfo | null;
  isLoading: boolean;
  onSave: (payload: ConnectionPayload) => void;
  onCancel: () => void;
}

export function ConnectionForm({ initialData, isLoading, onSave, onCancel }: ConnectionFormProps) {
  const [name, setName] = useState(initialData?.name ?? '');
  const [dbType, setDbType] = useState<DbType>(initialData?.db_type ?? 'postgres');
  const [host, setHost] = useState(initialData?.host || 'localhost');
  const [port, setPort] = useState(String(initialData?.port ?? 5432));
  const [database, setDatabase] = useState(initialData?.database || 'postgres');
  const [user, setUser] = useState(initialData?.user || 'postgres');
  const [password, setPassword] = useState('');
  const [sslMode, setSslMode] = useState<SslMode>(initialData?.ssl_mode ?? 'disable');

  const submit = () => {
    const parsed = Number.parseInt(port, 10);
    const payload: ConnectionPayload = {
      name,
      db_type: dbType,
      host,
      port: dbType === 'sqlite' ? 0 : parsed > 0 ? parsed : dbType === 'mysql' ? 3306 : 5432,
      database,
      user,
      password,
      ssl_mode: sslMode,
    };
    if (initialData) payload.id = initialData.id;
    onSave(payload);
  };

  const field = (label: string, value: string, set: (v: string) => void, type = 'text') => (
    <label className="flex flex-col gap-1 text-sm">
      {label}
      <input className="input" aria-label={label} type={type} value={value} onChange={(e) => set(e.target.value)} />
    </label>
  );

  return (
    <div className="modal-overlay">
      <form
        className="card mx-4 flex w-full max-w-[28rem] flex-col gap-2 p-4"
        data-testid="connection-form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        {field('Name', name, setName)}
        <label className="flex flex-col gap-1 text-sm">
          Type
          <select className="select" aria-label="Type" value={dbType} onChange={(e) => setDbType(e.target.value as DbType)}>
            <option value="postgres">PostgreSQL</option>
            <option value="mysql">MySQL</option>
            <option value="sqlite">SQLite</option>
          </select>
        </label>
        {field('Host', host, setHost)}
        {field('Port', port, setPort)}
        {field('Database', database, setDatabase)}
        {field('User', user, setUser)}
        {field('Password', password, setPassword, 'password')}
        <label className="flex flex-col gap-1 text-sm">
          SSL
          <select className="select" aria-label="SSL" value={sslMode} onChange={(e) => setSslMode(e.target.value as SslMode)}>
            <option value="disable">disable</option>
            <option value="require">require</option>
          </select>
        </label>
        <div className="flex justify-end gap-2">
          <button type="button" className="btn btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={isLoading}>
            Save
          </button>
        </div>
      </form>
    </div>
  );
}
