import { describe, expect, it } from 'vitest';
import { NO_TABS, closeTabState, filterCacheKey, serverVersionBadge, tabLabel, tabsReducer, type TableTab, type TabsAction, type TabsState } from './tabs';

const tab = (id: string, table: string, schema = 'public'): TableTab => ({
  id,
  schema,
  table,
  sql: '',
  result: null,
  activeView: 'data',
});

describe('tabLabel', () => {
  it('numbers further tabs of the same table', () => {
    const tabs = [tab('1', 't'), tab('2', 'u'), tab('3', 't'), tab('4', 't')];
    expect(tabs.map((t) => tabLabel(tabs, t))).toEqual(['t', 'u', 't (2)', 't (3)']);
  });
  it('gives the second the bare name once the first is closed', () => {
    const tabs = [tab('1', 't'), tab('2', 't')];
    const rest = closeTabState(tabs, '2', '1').tabs;
    expect(rest.map((t) => tabLabel(rest, t))).toEqual(['t']);
  });
  it('never shows the schema; same name in two schemas both bare', () => {
    const tabs = [tab('1', 't', 'a'), tab('2', 't', 'b')];
    expect(tabs.map((t) => tabLabel(tabs, t))).toEqual(['t', 't']);
  });
});

describe('closeTabState', () => {
  const tabs = [tab('a', 'x'), tab('b', 'y'), tab('c', 'z')];
  it.each<[string | null, string, string[], string | null]>([
    ['a', 'a', ['b', 'c'], 'c'], // the last tab, not the neighbour
    ['b', 'b', ['a', 'c'], 'c'],
    ['c', 'c', ['a', 'b'], 'b'],
    ['b', 'a', ['b', 'c'], 'b'], // closing another tab keeps the active one
    [null, 'a', ['b', 'c'], null],
  ])('active %j, close %j', (active, id, remaining, nextActive) => {
    const next = closeTabState(tabs, active, id);
    expect(next.tabs.map((t) => t.id)).toEqual(remaining);
    expect(next.activeTabId).toBe(nextActive);
  });
  it('closing the only tab leaves none active', () => {
    expect(closeTabState([tab('a', 'x')], 'a', 'a')).toEqual({ tabs: [], activeTabId: null });
  });
});

describe('filterCacheKey', () => {
  it('joins connection and tab', () => {
    expect(filterCacheKey('conn-1', 'tab-9')).toBe('conn-1:tab:tab-9');
  });
});

describe('serverVersionBadge', () => {
  it.each<[string | null, string | null]>([
    ['PostgreSQL 15.8 on x86_64-pc-linux-gnu, compiled by gcc', 'PostgreSQL 15.8'],
    ['10.11.6-MariaDB-0+deb12u1', '10.11.6-MariaDB-0+deb12u1'],
    ['3.52.0', '3.52.0'],
    ['', null],
    [null, null],
  ])('%j', (version, badge) => {
    expect(serverVersionBadge(version)).toBe(badge);
  });
});

describe('tabsReducer', () => {
  const run = (actions: TabsAction[], from: TabsState = NO_TABS) => actions.reduce(tabsReducer, from);
  const open = (id: string, discardEdit = true): TabsAction => ({ type: 'open', tab: tab(id, 't' + id), discardEdit });

  it('closing a tab keeps a change made to another tab just before', () => {
    const state = run([
      open('1'),
      open('2'),
      { type: 'update', id: '2', change: (t) => ({ ...t, sql: 'SELECT 2' }) },
      { type: 'close', id: '1' },
    ]);
    expect(state.tabs.map((t) => [t.id, t.sql])).toEqual([['2', 'SELECT 2']]);
    expect(state.activeTabId).toBe('2');
  });

  it('closing the active tab activates the last one; closing the last leaves none', () => {
    const three = run([open('1'), open('2'), open('3'), { type: 'switch', id: '1' }]);
    expect(run([{ type: 'close', id: '1' }], three).activeTabId).toBe('3');
    expect(run([{ type: 'close', id: '2' }], three).activeTabId).toBe('1');
    expect(run([{ type: 'close', id: '1' }, { type: 'close', id: '2' }, { type: 'close', id: '3' }], three).activeTabId).toBeNull();
  });

  it('a switch waits while a cell edit is open; discard switches, cancel stays', () => {
    const editing = run([open('1'), open('2'), { type: 'setEditing', editing: true }]);
    const asked = run([{ type: 'switch', id: '1' }], editing);
    expect([asked.activeTabId, asked.pendingTabSwitch]).toEqual(['2', '1']);
    expect(run([{ type: 'cancelSwitch' }], asked)).toMatchObject({ activeTabId: '2', pendingTabSwitch: null, isEditingCell: true });
    expect(run([{ type: 'confirmSwitch' }], asked)).toMatchObject({ activeTabId: '1', pendingTabSwitch: null, isEditingCell: false });
  });

  it('opening from the sidebar discards the edit, following a link does not', () => {
    const editing = run([open('1'), { type: 'setEditing', editing: true }]);
    expect(run([open('2', true)], editing).isEditingCell).toBe(false);
    expect(run([open('2', false)], editing).isEditingCell).toBe(true);
  });

  it('closing the tab a switch waits for drops the switch; closing all empties the list', () => {
    const asked = run([open('1'), open('2'), { type: 'setEditing', editing: true }, { type: 'switch', id: '1' }]);
    expect(run([{ type: 'close', id: '1' }], asked).pendingTabSwitch).toBeNull();
    expect(run([{ type: 'closeAll' }], asked)).toMatchObject({ tabs: [], activeTabId: null });
  });
});
