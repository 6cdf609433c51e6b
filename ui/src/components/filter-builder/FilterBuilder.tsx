// The condition editor under the query panel's filter toolbar. It only edits the filter state;
// the panel runs it on Apply.
import { ChevronUp, Plus, X } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import type { DbType } from '../../bridge/types';
import {
  applicableConditions,
  filterOperators,
  missingValue,
  newCondition,
  operatorNeedsSecondValue,
  operatorNeedsValue,
  withColumn,
  withOperator,
  type FilterColumn,
} from '../../lib/filterSql';
import type { FilterCondition, FilterState } from '../../lib/filters';
import { uuidV4 } from '../../lib/uuid';
import { FilterSqlPreview } from './FilterSqlPreview';

export interface FilterBuilderProps {
  columns: FilterColumn[];
  filterState: FilterState;
  onFilterChange: (state: FilterState) => void;
  onApply: () => void;
  onClear: () => void;
  isOpen: boolean;
  onToggle: () => void;
  engine: DbType;
}

const FIELD =
  'rounded border border-[var(--border)] bg-[var(--card)] px-2 py-1 text-xs text-[var(--text-primary)] focus:outline-none';

function fieldType(kind: FilterCondition['columnType']): string {
  if (kind === 'number') return 'number';
  if (kind === 'date') return 'date';
  return 'text';
}

export function FilterBuilder({
  columns,
  filterState,
  onFilterChange,
  onApply,
  onClear,
  isOpen,
  onToggle,
  engine,
}: FilterBuilderProps) {
  const [showSql, setShowSql] = useState(false);
  if (!isOpen) return null;
  const { conditions, logic } = filterState;

  const update = (id: string, change: (c: FilterCondition) => FilterCondition) =>
    onFilterChange({ ...filterState, conditions: conditions.map((c) => (c.id === id ? change(c) : c)) });

  const addCondition = () => {
    const condition = newCondition(columns, uuidV4());
    if (condition) onFilterChange({ ...filterState, conditions: [...conditions, condition] });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter' && conditions.length > 0) {
      e.preventDefault();
      onApply();
    }
  };

  const logicButton = (value: 'AND' | 'OR', label: string) => (
    <button
      type="button"
      aria-pressed={logic === value}
      className={`px-2 py-1 ${
        logic === value
          ? 'bg-indigo-500 text-white'
          : 'text-[var(--text-muted)] hover:bg-black/5 hover:text-[var(--text-primary)] dark:hover:bg-white/5'
      }`}
      onClick={() => onFilterChange({ ...filterState, logic: value })}
    >
      {label}
    </button>
  );

  return (
    <div
      className="border-b border-[var(--border)] bg-[var(--background-secondary)] px-4 py-3"
      data-testid="filter-builder"
      onKeyDown={onKeyDown}
    >
      <div className="mb-3 flex items-center gap-3">
        <span className="text-sm font-medium text-[var(--text-primary)]">Filter Builder</span>
        <div className="flex overflow-hidden rounded border border-[var(--border)] text-xs">
          {logicButton('AND', 'Match ALL')}
          {logicButton('OR', 'Match ANY')}
        </div>
        <div className="ml-auto flex items-center gap-2">
          <button
            type="button"
            className="text-xs text-[var(--text-muted)] hover:text-[var(--text-primary)]"
            onClick={() => setShowSql((s) => !s)}
          >
            {showSql ? 'Hide SQL' : 'Show SQL'}
          </button>
          <button
            type="button"
            aria-label="Collapse filter builder"
            className="rounded p-1 text-[var(--text-muted)] hover:text-[var(--text-primary)]"
            onClick={onToggle}
          >
            <ChevronUp size={14} />
          </button>
        </div>
      </div>

      <div className="flex flex-col gap-2">
        {conditions.length === 0 && (
          <div className="text-xs text-[var(--text-muted)]">No filters. Click "+ Add Condition" to start filtering.</div>
        )}
        {conditions.map((c, i) => {
          const ops = filterOperators(c.columnType);
          const type = fieldType(c.columnType);
          const missing = missingValue(c);
          return (
            <div key={c.id} className="flex flex-wrap items-center gap-2" data-testid="filter-condition">
              <span className="w-10 text-xs text-[var(--text-muted)]">{i === 0 ? 'Where' : logic}</span>
              <select
                aria-label="Column"
                className={`${FIELD} min-w-[120px]`}
                value={c.column}
                onChange={(e) => update(c.id, (x) => withColumn(x, e.target.value, columns))}
              >
                {columns.map((col) => (
                  <option key={col.name} value={col.name}>
                    {col.name}
                  </option>
                ))}
              </select>
              <select
                aria-label="Operator"
                className={`${FIELD} min-w-[100px]`}
                value={c.operator}
                onChange={(e) => update(c.id, (x) => withOperator(x, e.target.value))}
              >
                {ops.map((op) => (
                  <option key={op.value} value={op.value}>
                    {op.label}
                  </option>
                ))}
              </select>
              {operatorNeedsValue(c.operator) && (
                <input
                  aria-label="Value"
                  type={type}
                  placeholder="Value"
                  className={`${FIELD} min-w-[120px]`}
                  value={c.value}
                  onChange={(e) => update(c.id, (x) => ({ ...x, value: e.target.value }))}
                />
              )}
              {operatorNeedsSecondValue(c.operator) && (
                <>
                  <span className="text-xs text-[var(--text-muted)]">and</span>
                  <input
                    aria-label="Second value"
                    type={type}
                    placeholder="Value"
                    className={`${FIELD} min-w-[120px]`}
                    value={c.value2 ?? ''}
                    onChange={(e) => update(c.id, (x) => ({ ...x, value2: e.target.value }))}
                  />
                </>
              )}
              {missing && (
                <span className="text-xs text-amber-600 dark:text-amber-400" data-testid="condition-note" role="status">
                  Not applied: no {missing}
                </span>
              )}
              <button
                type="button"
                title="Remove condition"
                className="rounded p-1 text-rose-400 hover:bg-rose-500/20"
                onClick={() => onFilterChange({ ...filterState, conditions: conditions.filter((x) => x.id !== c.id) })}
              >
                <X size={14} />
              </button>
            </div>
          );
        })}
      </div>

      <div className="mt-3 flex items-center gap-2">
        <button
          type="button"
          className="flex items-center gap-1 text-xs text-[var(--text-muted)] hover:text-[var(--text-primary)]"
          onClick={addCondition}
        >
          <Plus size={12} />
          Add Condition
        </button>
        <div className="ml-auto flex items-center gap-2">
          <button
            type="button"
            className="px-2 py-1 text-xs text-[var(--text-muted)] hover:text-[var(--text-primary)]"
            onClick={onClear}
          >
            Clear
          </button>
          <button
            type="button"
            disabled={conditions.length === 0}
            className="rounded bg-indigo-500 px-3 py-1 text-xs text-white hover:bg-indigo-600 disabled:opacity-50"
            onClick={onApply}
          >
            Apply All
          </button>
        </div>
      </div>

      {showSql && conditions.length > 0 && (
        <FilterSqlPreview conditions={applicableConditions(conditions)} logic={logic} engine={engine} />
      )}
    </div>
  );
}
