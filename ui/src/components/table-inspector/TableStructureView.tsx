import { ChevronRight, Key, Link, Shield } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { CheckConstraintInfo, DetailedColumnInfo, DetailedTableStructure, ForeignKeyInfo, IndexInfo } from '../../bridge/types';
import { columnMarks, foreignKeyActions, foreignKeyTarget, secondaryIndexes } from '../../lib/tableStructure';
import { CopyableValue } from './CopyableValue';

export function CollapsibleSection({
  title,
  count,
  children,
  defaultExpanded = false,
}: {
  title: string;
  count: number;
  children: ReactNode;
  defaultExpanded?: boolean;
}) {
  const [open, setOpen] = useState(defaultExpanded);
  if (count === 0) return null;
  return (
    <div className="border-t border-[var(--border)]" data-section={title}>
      <button
        type="button"
        className="flex w-full items-center gap-2 px-4 py-2 text-sm font-medium text-[var(--text-secondary)] hover:bg-black/5 dark:hover:bg-white/5"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <ChevronRight className={`h-4 w-4 transition-transform ${open ? 'rotate-90' : ''}`} aria-hidden />
        <span>{title}</span>
        <span className="badge badge-info ml-auto text-xs" data-testid="section-count">
          {count}
        </span>
      </button>
      {open && <div className="space-y-2 px-4 pb-3">{children}</div>}
    </div>
  );
}

export function ColumnKeyBadges({ column }: { column: DetailedColumnInfo }) {
  return (
    <div className="flex cursor-help items-center gap-1.5">
      {columnMarks(column).map((mark) =>
        mark.kind === 'primary' ? (
          <span key="pk" title="Primary Key" data-mark="primary">
            <Key className="h-3.5 w-3.5 text-amber-500" aria-hidden />
          </span>
        ) : mark.kind === 'foreign' ? (
          <span key="fk" className="flex items-center gap-1" title={mark.title} data-mark="foreign">
            <Link className="h-3.5 w-3.5 text-blue-500" aria-hidden />
            <span className="font-mono text-xs text-blue-500 dark:text-blue-400">{mark.text}</span>
          </span>
        ) : (
          <span key="uq" title="Unique" data-mark="unique">
            <Shield className="h-3.5 w-3.5 text-purple-500" aria-hidden />
          </span>
        ),
      )}
    </div>
  );
}

const ITEM = 'rounded bg-[var(--background)] p-2';

export function ForeignKeyItem({ fk }: { fk: ForeignKeyInfo }) {
  return (
    <div className={ITEM} data-item="foreign-key">
      <div className="flex items-center gap-2">
        <Link className="h-3.5 w-3.5 text-blue-500" aria-hidden />
        <span className="font-mono text-xs text-[var(--text-primary)]">{fk.name}</span>
      </div>
      <div className="ml-6 text-xs text-[var(--text-muted)]">
        <div>
          <span className="font-mono">{fk.columns.join(', ')}</span> → <span className="font-mono">{foreignKeyTarget(fk)}</span>
        </div>
        <div>{foreignKeyActions(fk)}</div>
      </div>
    </div>
  );
}

export function IndexItem({ index }: { index: IndexInfo }) {
  return (
    <div className={ITEM} data-item="index">
      <div className="flex items-center gap-2">
        <span className="font-mono text-xs text-[var(--text-primary)]">{index.name}</span>
        {index.is_unique && <span className="badge bg-purple-500/20 text-purple-600 dark:text-purple-400">UNIQUE</span>}
        <span className="badge bg-[var(--background-secondary)] text-[var(--text-muted)]">{index.index_type}</span>
      </div>
      <div className="font-mono text-xs text-[var(--text-muted)]">({index.columns.join(', ')})</div>
    </div>
  );
}

export function CheckConstraintItem({ check }: { check: CheckConstraintInfo }) {
  return (
    <div className={ITEM} data-item="check">
      <div className="font-mono text-xs text-[var(--text-primary)]">{check.name}</div>
      <div className="font-mono text-xs text-[var(--text-muted)]">{check.definition}</div>
    </div>
  );
}

const HEAD = 'px-4 py-2 font-medium text-[var(--text-secondary)]';
const CELL = 'px-4 py-1.5';

export function TableStructureView({ structure }: { structure: DetailedTableStructure }) {
  const indexes = secondaryIndexes(structure);
  const pk = structure.primary_key;
  return (
    <div data-testid="structure-view">
      <div className="overflow-x-auto">
        <table className="w-full text-sm" data-testid="structure-columns">
          <thead className="bg-[var(--background)] text-left">
            <tr>
              <th className={HEAD}>Column</th>
              <th className={HEAD}>Type</th>
              <th className={`${HEAD} text-center`}>Required</th>
              <th className={HEAD}>Default</th>
              <th className={HEAD}>Key / Reference</th>
            </tr>
          </thead>
          <tbody>
            {structure.columns.map((c) => (
              <tr key={c.name} className="border-t border-[var(--border)] hover:bg-black/5 dark:hover:bg-white/5" data-column={c.name}>
                <td className={`${CELL} font-mono text-[var(--text-primary)]`}>{c.name}</td>
                <td className={`${CELL} font-mono text-xs text-[var(--text-muted)]`}>{c.data_type}</td>
                <td className={`${CELL} text-center`}>
                  {c.nullable ? (
                    <span className="text-[var(--text-muted)]">—</span>
                  ) : (
                    <span className="rounded bg-red-100 px-1.5 py-0.5 text-xs font-medium text-red-700 dark:bg-red-900/30 dark:text-red-400">
                      NOT NULL
                    </span>
                  )}
                </td>
                <td className={CELL}>
                  <CopyableValue value={c.default} />
                </td>
                <td className={CELL}>
                  <ColumnKeyBadges column={c} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <CollapsibleSection title="Primary Key" count={pk ? 1 : 0}>
        {pk && (
          <div data-item="primary-key">
            <span className="rounded bg-[var(--background)] px-1.5 py-0.5 font-mono text-xs text-[var(--text-primary)]">{pk.name}</span>{' '}
            <span className="text-xs text-[var(--text-muted)]">({pk.columns.join(', ')})</span>
          </div>
        )}
      </CollapsibleSection>
      <CollapsibleSection title="Foreign Keys" count={structure.foreign_keys.length}>
        {structure.foreign_keys.map((fk) => (
          <ForeignKeyItem key={fk.name} fk={fk} />
        ))}
      </CollapsibleSection>
      <CollapsibleSection title="Indexes" count={indexes.length}>
        {indexes.map((ix) => (
          <IndexItem key={ix.name} index={ix} />
        ))}
      </CollapsibleSection>
      <CollapsibleSection title="Check Constraints" count={structure.check_constraints.length}>
        {structure.check_constraints.map((ck) => (
          <CheckConstraintItem key={ck.name} check={ck} />
        ))}
      </CollapsibleSection>
    </div>
  );
}
