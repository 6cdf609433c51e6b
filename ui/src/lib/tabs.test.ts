import { describe, expect, it } from 'vitest';
import { closeTabState, filterCacheKey, serverVersionBadge, tabLabel, type TableTab } from './tabs';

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
