import type { QueryResult } from '../bridge/types';

export type TabView = 'data' | 'structure' | 'relationships';

/** One open table tab. */
export interface TableTab {
  id: string;
  schema: string;
  table: string;
  /** The tab's current SQL, starting with the text that opened it. */
  sql: string;
  /** None makes the data view run `sql` when it is shown. */
  result: QueryResult | null;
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

/** The key of a tab's filter state in the cache: connection id, ":tab:", tab id. */
export function filterCacheKey(connectionId: string, tabId: string): string {
  return `${connectionId}:tab:${tabId}`;
}

/** The first two space-separated words of a server version text (the header's badge). */
export function serverVersionBadge(version: string | null): string | null {
  if (!version) return null;
  return version.split(' ').filter((w) => w !== '').slice(0, 2).join(' ') || null;
}
