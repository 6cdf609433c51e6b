// The frame's table tabs over the pure reducer of lib/tabs: every change is one action on the
// newest state, so no change is computed from a stale copy of the list.
import { useCallback, useReducer } from 'react';
import { NO_TABS, tabsReducer, type TableTab } from '../../lib/tabs';
import { uuidV4 } from '../../lib/uuid';

export function useTabs() {
  const [state, dispatch] = useReducer(tabsReducer, NO_TABS);

  /** Appends a data tab for the table with `sql` and makes it active. */
  const openTab = useCallback((schema: string, table: string, sql: string, discardEdit: boolean) => {
    const tab: TableTab = { id: uuidV4(), schema, table, sql, result: null, activeView: 'data' };
    dispatch({ type: 'open', tab, discardEdit });
  }, []);

  const updateTab = useCallback((id: string, change: (tab: TableTab) => TableTab) => dispatch({ type: 'update', id, change }), []);
  const closeTab = useCallback((id: string) => dispatch({ type: 'close', id }), []);
  const switchTab = useCallback((id: string) => dispatch({ type: 'switch', id }), []);
  const confirmSwitch = useCallback(() => dispatch({ type: 'confirmSwitch' }), []);
  const cancelSwitch = useCallback(() => dispatch({ type: 'cancelSwitch' }), []);
  const setEditingCell = useCallback((editing: boolean) => dispatch({ type: 'setEditing', editing }), []);
  const closeAll = useCallback(() => dispatch({ type: 'closeAll' }), []);

  const activeTab = state.tabs.find((t) => t.id === state.activeTabId) ?? null;
  return { ...state, activeTab, openTab, updateTab, closeTab, switchTab, confirmSwitch, cancelSwitch, setEditingCell, closeAll };
}
