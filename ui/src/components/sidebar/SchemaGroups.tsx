// The schema groups of the connected view: "public" first, each with its tables that pass the search.
import { ChevronRight, Folder, FolderOpen, Table2 } from 'lucide-react';
import type { SchemaTree } from '../../bridge/types';
import { orderSchemas, tableKey, visibleTables } from '../../lib/schemaTree';

export interface SchemaGroupsProps {
  schema: SchemaTree;
  expandedSchemas: ReadonlySet<string>;
  selectedTableKey: string | null;
  tableSearch: string;
  onToggleSchema: (name: string) => void;
  onSelectTable: (schema: string, table: string) => void;
}

const HOVER = 'hover:bg-black/5 dark:hover:bg-white/5';

export function SchemaGroups(props: SchemaGroupsProps) {
  return (
    <div className="p-2">
      {orderSchemas(props.schema.schemas).map((s) => {
        const open = props.expandedSchemas.has(s.name);
        const tables = open ? visibleTables(s, props.tableSearch) : [];
        return (
          <div key={s.name} className="mt-1 first:mt-0" data-schema={s.name}>
            <button
              type="button"
              className={`flex w-full items-center gap-2 rounded-lg px-3 py-2 text-sm text-[var(--text-secondary)] transition-colors ${HOVER}`}
              aria-expanded={open}
              data-schema-toggle={s.name}
              onClick={() => props.onToggleSchema(s.name)}
            >
              <ChevronRight
                className={`h-4 w-4 shrink-0 text-[var(--text-muted)] transition-transform duration-200 ${open ? 'rotate-90' : ''}`}
                aria-hidden
              />
              {open ? (
                <FolderOpen className="h-4 w-4 shrink-0 text-[#fbbf24]" fill="currentColor" fillOpacity={0.35} aria-hidden />
              ) : (
                <Folder className="h-4 w-4 shrink-0 text-[#fbbf24]" aria-hidden />
              )}
              <span className="min-w-0 flex-1 truncate text-left">{s.name}</span>
              <span className="badge badge-info text-xs" data-testid="schema-table-count">
                {s.tables.length}
              </span>
            </button>
            {open && (
              <div className="mt-1 ml-4 flex flex-col gap-0.5 border-l border-[var(--border)] pl-2">
                {tables.map((t) => {
                  const key = tableKey(s.name, t.name);
                  const selected = key === props.selectedTableKey;
                  return (
                    <button
                      key={t.name}
                      type="button"
                      className={`flex w-full items-center gap-2 rounded-lg px-3 py-1.5 text-sm transition-colors ${
                        selected
                          ? 'bg-[rgba(99,102,241,0.2)] text-[#4f46e5] dark:text-[#a5b4fc]'
                          : `text-[var(--text-muted)] ${HOVER}`
                      }`}
                      aria-pressed={selected}
                      data-table={key}
                      onClick={() => props.onSelectTable(s.name, t.name)}
                    >
                      <Table2 className="h-4 w-4 shrink-0" aria-hidden />
                      <span className="min-w-0 truncate">{t.name}</span>
                    </button>
                  );
                })}
                {tables.length === 0 && props.tableSearch !== '' && (
                  <div className="px-3 py-2 text-xs text-[var(--text-muted)]" data-testid="no-tables-match">
                    No tables match "{props.tableSearch}"
                  </div>
                )}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
