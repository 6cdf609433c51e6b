// The page shell's open table tabs: the list, the active tab, a tab switch waiting for the
// user's answer while a cell edit is open. Pure transitions for the frame's reducer.
import type { HeldResult } from './queryRun';

export type TabView = 'data' | 'structure' | 'relationships';

/** One open table tab. */
export interface TableTab {
  id: string;
  schema: string;
  table: string;
  /** The tab's current SQL, starting with the text that opened it. */
  sql: string;
  /** None makes the data view run `sql` when it is shown. */
  result: HeldResult | null;
  activeView: TabView;
}

/** The bare table name for the first tab of a table, "name (k)" for the k-th one after it. */
export function tabLabel(tabs: TableTab[], tab: TableTab): string {
  let k = 0;
  for (const t of tabs) {
    if (t.schema === tab.schema && t.table === tab.table) k++;
    if (t.id === tab.id) break;
  }
  return k <= 1 ? tab.table : `${tab.table} (${k})`;
}

/** The tabs without `id`, and which tab is active afterwards (the last one when the active one closed). */
export function closeTabState(
  tabs: TableTab[],
  activeTabId: string | null,
  id: string,
): { tabs: TableTab[]; activeTabId: string | null } {
  const rest = tabs.filter((t) => t.id !== id);
  if (activeTabId !== id) return { tabs: rest, activeTabId };
  return { tabs: rest, activeTabId: rest.length > 0 ? rest[rest.length - 1].id : null };
}

export interface TabsState {
  tabs: TableTab[];
  activeTabId: string | null;
  /** The tab to switch to once the user discards the open cell edit. */
  pendingTabSwitch: string | null;
  isEditingCell: boolean;
}

export const NO_TABS: TabsState = { tabs: [], activeTabId: null, pendingTabSwitch: null, isEditingCell: false };

export type TabsAction =
  /** Appends `tab` and makes it active; `discardEdit` drops an open cell edit without asking. */
  | { type: 'open'; tab: TableTab; discardEdit: boolean }
  | { type: 'close'; id: string }
  /** A click on a tab: asks first while a cell edit is open. */
  | { type: 'switch'; id: string }
  | { type: 'confirmSwitch' }
  | { type: 'cancelSwitch' }
  | { type: 'setEditing'; editing: boolean }
  /** Changes one tab (its sql, result or sub-view); `change` must be pure. */
  | { type: 'update'; id: string; change: (tab: TableTab) => TableTab }
  | { type: 'closeAll' };

export function tabsReducer(state: TabsState, action: TabsAction): TabsState {
  switch (action.type) {
    case 'open':
      return {
        ...state,
        tabs: [...state.tabs, action.tab],
        activeTabId: action.tab.id,
        isEditingCell: action.discardEdit ? false : state.isEditingCell,
      };
    case 'close': {
      const next = closeTabState(state.tabs, state.activeTabId, action.id);
      const pending = state.pendingTabSwitch === action.id ? null : state.pendingTabSwitch;
      return { ...state, ...next, pendingTabSwitch: pending };
    }
    case 'switch':
      if (action.id === state.activeTabId) return state;
      if (state.isEditingCell) return { ...state, pendingTabSwitch: action.id };
      return { ...state, activeTabId: action.id };
    case 'confirmSwitch':
      if (state.pendingTabSwitch === null) return state;
      return { ...state, isEditingCell: false, activeTabId: state.pendingTabSwitch, pendingTabSwitch: null };
    case 'cancelSwitch':
      return { ...state, pendingTabSwitch: null };
    case 'setEditing':
      return state.isEditingCell === action.editing ? state : { ...state, isEditingCell: action.editing };
    case 'update': {
      let changed = false;
      const tabs = state.tabs.map((t) => {
        if (t.id !== action.id) return t;
        changed = true;
        return action.change(t);
      });
      return changed ? { ...state, tabs } : state;
    }
    case 'closeAll':
      return { ...state, tabs: [], activeTabId: null, pendingTabSwitch: null };
  }
}

/** The key of a tab's filter state in the cache: connection id, ":tab:", tab id. */
export function filterCacheKey(connectionId: string, tabId: string): string {
  return `${connectionId}:tab:${tabId}`;
}

/** The first two space-separated words of a server version text (the header's badge). */
export function serverVersionBadge(version: string | null): string | null {
  if (!version) return null;
  return version.split(' ').filter((w) => w !== '').slice(0, 2).join(' ') || null;
}
