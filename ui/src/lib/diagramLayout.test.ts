import { describe, expect, it } from 'vitest';
import type { RelationshipEdge, TableNode } from '../bridge/types';
import {
  HALF_BOX,
  arrowTipX,
  fitView,
  layoutDiagram,
  layoutEdges,
  nodeLabel,
  nodesByKey,
  wheelZoom,
  zoomIn,
  zoomOut,
} from './diagramLayout';

const t = (table: string, schema = 'public'): TableNode => ({ schema, table });

function fk(from: string, to: string, name = `${from}_${to}_fk`, columns = ['c']): RelationshipEdge {
  const [fs, ft] = from.includes('.') ? from.split('.') : ['public', from];
  const [ts, tt] = to.includes('.') ? to.split('.') : ['public', to];
  return {
    from_schema: fs,
    from_table: ft,
    from_columns: columns,
    to_schema: ts,
    to_table: tt,
    to_columns: ['id'],
    constraint_name: name,
    on_delete: 'NO ACTION',
    on_update: 'NO ACTION',
  };
}

const placed = (center: TableNode, nodes: TableNode[], edges: RelationshipEdge[]) =>
  layoutDiagram(center, nodes, edges).map((n) => [n.table, n.x, n.y, n.isCenter]);

describe('layoutDiagram', () => {
  const c = t('orders');
  it.each<[string, string[], number[]]>([
    ['one referenced table', ['a'], [300]],
    ['two referenced tables', ['a', 'b'], [250, 350]],
    ['three referenced tables', ['a', 'b', 'c'], [200, 300, 400]],
  ])('%s stand in the right column', (_name, targets, ys) => {
    const got = placed(c, [c, ...targets.map((x) => t(x))], targets.map((x) => fk('orders', x)));
    expect(got).toEqual([['orders', 400, 300, true], ...targets.map((x, i) => [x, 700, ys[i], false])]);
  });

  it('referencing tables stand on the left, in the order of the nodes list', () => {
    const nodes = [c, t('b'), t('a'), t('z')];
    const edges = [fk('a', 'orders'), fk('orders', 'z'), fk('b', 'orders')];
    expect(placed(c, nodes, edges)).toEqual([
      ['orders', 400, 300, true],
      ['z', 700, 300, false],
      ['b', 100, 250, false],
      ['a', 100, 350, false],
    ]);
  });

  it('tables two hops away are not placed, nor are their edges drawn', () => {
    const nodes = [c, t('customers'), t('regions')];
    const edges = [fk('orders', 'customers'), fk('customers', 'regions')];
    const laid = layoutDiagram(c, nodes, edges);
    expect(laid.map((n) => n.table)).toEqual(['orders', 'customers']);
    expect(layoutEdges(nodesByKey(laid), edges).map((g) => g.edge.to_table)).toEqual(['customers']);
  });

  it('a table in both columns is placed twice; its edges use the left copy', () => {
    const nodes = [c, t('peer')];
    const edges = [fk('orders', 'peer'), fk('peer', 'orders')];
    const laid = layoutDiagram(c, nodes, edges);
    expect(laid.map((n) => [n.table, n.x])).toEqual([
      ['orders', 400],
      ['peer', 700],
      ['peer', 100],
    ]);
    expect(nodesByKey(laid).get('public.peer')?.x).toBe(100);
  });

  it('a self-reference adds no other node', () => {
    expect(placed(c, [c], [fk('orders', 'orders')])).toEqual([['orders', 400, 300, true]]);
  });

  it('tables are told apart by schema', () => {
    const nodes = [t('orders'), t('orders', 'sales')];
    const got = layoutDiagram(t('orders'), nodes, [fk('orders', 'sales.orders')]);
    expect(got.map((n) => [n.schema, n.x])).toEqual([
      ['public', 400],
      ['sales', 700],
    ]);
  });
});

describe('parallel edge offsets', () => {
  // 25 × the number of earlier edges joining the same two tables, in either direction.
  const edges = [fk('a', 'b', 'k1'), fk('a', 'c', 'k2'), fk('b', 'a', 'k3'), fk('a', 'b', 'k4'), fk('a', 'a', 'k5'), fk('a', 'a', 'k6')];
  const laid = layoutDiagram(t('a'), [t('a'), t('b'), t('c')], edges);
  const geometry = layoutEdges(nodesByKey(laid), edges);
  it.each<[number, number]>([
    [0, 0],
    [1, 0], // another pair
    [2, 25], // opposite direction counts
    [3, 50],
    [4, 0], // self-reference: its own pair
    [5, 25],
  ])('edge %i is drawn offset by %i', (index, offset) => {
    const g = geometry.find((e) => e.index === index)!;
    expect(g.path.startsWith('M ')).toBe(true);
    const y1 = Number(g.path.split(' ')[2]);
    expect(y1 - nodesByKey(laid).get(`${g.edge.from_schema}.${g.edge.from_table}`)!.y).toBe(offset);
  });
});

describe('layoutEdges', () => {
  const c = t('orders');
  it.each<[string, RelationshipEdge[], string, number]>([
    ['outbound', [fk('orders', 'a'), fk('orders', 'a', 'k2')], 'public.a', -HALF_BOX],
    ['inbound', [fk('a', 'orders'), fk('a', 'orders', 'k2')], 'public.orders', HALF_BOX],
  ])('the %s arrowhead has its tip on the referenced box\'s edge', (_name, edges, target, side) => {
    const laid = nodesByKey(layoutDiagram(c, [c, t('a')], edges));
    for (const g of layoutEdges(laid, edges)) expect(arrowTipX(g)).toBe(laid.get(target)!.x + side);
  });

  it.each<[string, RelationshipEdge[], number, string, number, number, boolean]>([
    ['outbound', [fk('orders', 'a')], 0, 'M 475 300 C 544 300, 544 300, 613 300', 544, 300, true],
    // The second key to the same table: 25 lower at both ends, bowing a further 12.5.
    ['second key to the same table', [fk('orders', 'a', 'k1'), fk('orders', 'a', 'k2')], 1, 'M 475 325 C 544 337.5, 544 337.5, 613 325', 544, 337.5, true],
    // Inbound: from under the source's left side to 12 beyond the centre's right side.
    ['inbound', [fk('a', 'orders')], 0, 'M 25 300 C 256 300, 256 300, 487 300', 256, 300, false],
    // A self-reference: from the centre's right side to 12 short of its own left side.
    ['self-reference', [fk('orders', 'orders')], 0, 'M 475 300 C 394 300, 394 300, 313 300', 394, 300, true],
  ])('%s', (_name, edges, which, path, lx, ly, outbound) => {
    const nodes = [c, t('a')];
    const geometry = layoutEdges(nodesByKey(layoutDiagram(c, nodes, edges)), edges);
    const g = geometry.find((x) => x.index === which)!;
    expect([g.path, g.labelX, g.labelY, g.outbound]).toEqual([path, lx, ly, outbound]);
  });

  it('an edge between two placed tables other than the centre is drawn from the left', () => {
    const nodes = [c, t('a'), t('b')];
    const edges = [fk('orders', 'a'), fk('b', 'orders'), fk('b', 'a')];
    const g = layoutEdges(nodesByKey(layoutDiagram(c, nodes, edges)), edges)[2];
    expect([g.outbound, g.path]).toEqual([false, 'M 25 300 C 406 300, 406 300, 787 300']);
  });
});

describe('nodeLabel', () => {
  it.each<[TableNode, string]>([
    [t('customer_addresses'), 'customer_addresses'],
    [t('customer_addresses_x'), 'customer_address…'],
    [t('orders', 'sales'), 'sales.orders'],
    [t('orders', 'warehouse_north'), 'warehouse_north.…'],
    [t('ünïcödé_tåble_nämes'), 'ünïcödé_tåble_nä…'],
  ])('%j → %s', (node, label) => {
    expect(nodeLabel(node)).toBe(label);
  });
});

describe('fitView', () => {
  it('three nodes in a row in 800 × 500: zoom 0.9, pan (40, −20)', () => {
    const v = fitView([{ x: 100, y: 300 }, { x: 400, y: 300 }, { x: 700, y: 300 }], 800, 500)!;
    expect(v.zoom).toBeCloseTo(0.9, 10);
    expect(v.pan.x).toBeCloseTo(40, 10);
    expect(v.pan.y).toBeCloseTo(-20, 10);
  });
  it.each<[string, { x: number; y: number }[], number, number, number]>([
    // One node: capped at 1.5 before the 0.9 margin.
    ['one node', [{ x: 400, y: 300 }], 800, 500, 1.35],
    // A tall column: height decides, and nothing holds it above 0.3.
    ['a hundred rows', Array.from({ length: 100 }, (_, i) => ({ x: 700, y: i * 100 })), 800, 500, (0.9 * 500) / (9900 + 120)],
  ])('%s', (_name, nodes, w, h, zoom) => {
    expect(fitView(nodes, w, h)!.zoom).toBeCloseTo(zoom, 10);
  });
  it('no nodes: nothing to fit', () => {
    expect(fitView([], 800, 500)).toBeNull();
  });
});

describe('zoom steps', () => {
  it('eleven wheel steps up give 1.1^11; the twelfth stops at 3', () => {
    let z = 1;
    for (let i = 0; i < 11; i++) z = wheelZoom(z, -100);
    expect(z).toBeCloseTo(2.853, 3);
    expect(wheelZoom(z, -100)).toBe(3);
  });
  it.each<[string, (z: number) => number, number, number]>([
    ['wheel down', (z) => wheelZoom(z, 53), 1, 0.9],
    ['wheel down at the floor', (z) => wheelZoom(z, 1), 0.31, 0.3],
    ['a zero delta zooms in', (z) => wheelZoom(z, 0), 1, 1.1],
    ['zoom in', zoomIn, 1, 1.2],
    ['zoom in at the top', zoomIn, 2.9, 3],
    ['zoom out', zoomOut, 1, 0.8],
    ['zoom out at the floor', zoomOut, 0.35, 0.3],
  ])('%s', (_name, step, from, to) => {
    expect(step(from)).toBeCloseTo(to, 10);
  });
});
