// Stand-in: a plain sidebar until the real one replaces this file. It keeps the props that
// AppFrame passes and offers just enough to connect and open tables.
import type { ConnectionInfo, ConnectionProgress, SchemaTree } from '../bridge/types';

export interface SidebarProps {
  connections: ConnectionInfo[];
  activeConnectionId: string | null;
  schema: SchemaTree | null;
  isLoading: boolean;
  isLoadingSchema: boolean;
  connectionProgress: ConnectionProgress | null;
  onConnect: (id: string) => void;
  onDisconnect: () => void;
  onEdit: (connection: ConnectionInfo) => void;
  onDelete: (id: string) => void;
  onNewConnection: () => void;
  onTableSelect: (schema: string, table: string) => void;
  onRefreshSchema: () => void;
}

export function Sidebar(props: SidebarProps) {
  const active = props.connections.find((c) => c.id === props.activeConnectionId);
  const connected = active?.is_connected === true;
  return (
    <div className="flex h-full flex-col gap-2 overflow-auto border-r border-[var(--border)] bg-[var(--background-secondary)] p-3 text-sm" data-testid="sidebar">
      {props.connectionProgress && (
        <div data-testid="connection-progress">
          {props.connectionProgress.message} ({props.connectionProgress.percent}%)
        </div>
      )}
      {connected && active && (
        <div className="flex flex-col gap-1">
          <div>{active.name}</div>
          <button type="button" className="btn btn-secondary" disabled={props.isLoading} onClick={props.onDisconnect}>
            Disconnect
          </button>
          <button
            type="button"
            className="btn btn-ghost"
            disabled={props.isLoading || props.isLoadingSchema}
            onClick={props.onRefreshSchema}
          >
            Refresh schema
          </button>
          {props.isLoadingSchema && !props.schema && <div>Loading schema...</div>}
          {props.schema?.schemas.map((s) => (
            <div key={s.name}>
              <div className="font-semibold">{s.name}</div>
              <ul>
                {s.tables.map((t) => (
                  <li key={t.name}>
                    <button type="button" data-table={`${s.name}.${t.name}`} onClick={() => props.onTableSelect(s.name, t.name)}>
                      {t.name}
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      )}
      <button type="button" className="btn btn-primary" disabled={props.isLoading} onClick={props.onNewConnection}>
        New Connection
      </button>
      <ul className="flex flex-col gap-1">
        {props.connections.map((c) => (
          <li key={c.id} className="flex items-center gap-2" data-connection={c.name}>
            <span className={`status-dot ${c.is_connected ? 'connected' : 'disconnected'}`} />
            <span className="flex-1 truncate">{c.name}</span>
            {!c.is_connected && (
              <>
                <button type="button" disabled={props.isLoading} onClick={() => props.onConnect(c.id)}>
                  Connect
                </button>
                <button type="button" disabled={props.isLoading} onClick={() => props.onEdit(c)}>
                  Edit
                </button>
              </>
            )}
            <button type="button" disabled={props.isLoading} onClick={() => props.onDelete(c.id)}>
              Delete
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
