// The strip of open table tabs: a click switches, the cross or a middle click closes.
import { Table2, X } from 'lucide-react';
import { tabLabel, type TableTab } from '../../lib/tabs';

export interface TabStripProps {
  tabs: TableTab[];
  activeTabId: string | null;
  onSwitch: (id: string) => void;
  onClose: (id: string) => void;
}

export function TabStrip({ tabs, activeTabId, onSwitch, onClose }: TabStripProps) {
  return (
    <div role="tablist" className="flex shrink-0 overflow-x-auto border-b border-[var(--border)] bg-[var(--background-secondary)] px-2">
      {tabs.map((tab) => {
        const active = tab.id === activeTabId;
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active}
            data-tab-id={tab.id}
            className={`group flex shrink-0 cursor-pointer items-center gap-2 border-b-2 px-3 py-2.5 text-sm font-medium ${
              active
                ? 'border-[#06b6d4] text-[#0891b2] dark:border-[#22d3ee] dark:text-[#22d3ee]'
                : 'border-transparent text-[var(--text-muted)] hover:text-[#374151] dark:hover:text-[#cbd5e1]'
            }`}
            onClick={() => onSwitch(tab.id)}
            onMouseDown={(e) => {
              // Keeps the browser's middle-button auto-scroll from starting.
              if (e.button === 1) e.preventDefault();
            }}
            onAuxClick={(e) => {
              if (e.button !== 1) return;
              e.preventDefault();
              onClose(tab.id);
            }}
          >
            <Table2 size={14} className="shrink-0" />
            <span className="max-w-[6rem] truncate">{tabLabel(tabs, tab)}</span>
            <button
              type="button"
              aria-label="Close tab"
              className="rounded opacity-50 group-hover:opacity-100"
              onClick={(e) => {
                e.stopPropagation();
                onClose(tab.id);
              }}
            >
              <X size={12} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
