// Geometry of the relationship diagram: where the boxes stand, how each foreign-key curve runs,
// how the view fits and zooms. Pure, so the component only maps it onto SVG elements.
import type { RelationshipEdge, TableNode } from '../bridge/types';

export interface LaidOutNode extends TableNode {
  x: number;
  y: number;
  isCenter: boolean;
}

export interface EdgeGeometry {
  /** Position of the edge in the answer's list (edges may repeat, so this is the identity). */
  index: number;
  edge: RelationshipEdge;
  outbound: boolean;
  path: string;
  labelX: number;
  labelY: number;
  /** Where the curve ends, and which way (+1 right, -1 left) it runs there. */
  endX: number;
  endHeading: 1 | -1;
}

export interface View {
  zoom: number;
  pan: { x: number; y: number };
}

export const CENTER = { x: 400, y: 300 };
export const RIGHT_X = 700;
export const LEFT_X = 100;
export const ROW_GAP = 100;
/** Half the box width; the box is 150 × 44 around the node's point. */
export const HALF_BOX = 75;
/** Room left for the arrowhead in front of the target box. */
export const ARROW = 12;

/**
 * The arrowheads, in pixels of the drawing along the curve's end (the marker turns with it and
 * does not grow with the stroke): the tip's x
 * and the point put on the curve's end. Each head fills the room left in front of the target
 * box with its tip on the box's edge: outbound curves end short of the box and run on towards
 * it, inbound ones end beyond it and run away from it.
 */
export const ARROWHEADS = {
  outbound: { tipX: ARROW, refX: 0, d: 'M0,0 L12,4 L0,8 L3,4 Z' },
  inbound: { tipX: 0, refX: ARROW, d: 'M12,0 L0,4 L12,8 L9,4 Z' },
} as const;

/** The x of an edge's arrowhead tip as drawn. */
export function arrowTipX(g: EdgeGeometry): number {
  const head = g.outbound ? ARROWHEADS.outbound : ARROWHEADS.inbound;
  return g.endX + g.endHeading * (head.tipX - head.refX);
}
export const PARALLEL_GAP = 25;
export const MIN_ZOOM = 0.3;
export const MAX_ZOOM = 3;
export const LABEL_MAX = 18;

/** schema + "." + table. */
export function nodeKey(t: TableNode): string {
  return `${t.schema}.${t.table}`;
}

const sourceKey = (e: RelationshipEdge) => `${e.from_schema}.${e.from_table}`;
const targetKey = (e: RelationshipEdge) => `${e.to_schema}.${e.to_table}`;

function column(tables: TableNode[], x: number): LaidOutNode[] {
  const top = CENTER.y - ((tables.length - 1) * ROW_GAP) / 2;
  return tables.map((t, i) => ({ ...t, x, y: top + ROW_GAP * i, isCenter: false }));
}

/**
 * The centre at (400, 300), the tables it references in a column at x 700, the tables that
 * reference it in a column at x 100, each column centred on y 300 with 100 between rows.
 * Tables reached only over two hops are left out. Order: centre, right column, left column.
 */
export function layoutDiagram(center: TableNode, nodes: TableNode[], edges: RelationshipEdge[]): LaidOutNode[] {
  const centerKey = nodeKey(center);
  const referenced = new Set<string>();
  const referencing = new Set<string>();
  for (const e of edges) {
    if (sourceKey(e) === centerKey) referenced.add(targetKey(e));
    else if (targetKey(e) === centerKey) referencing.add(sourceKey(e));
  }
  const others = nodes.filter((n) => nodeKey(n) !== centerKey);
  return [
    { ...center, x: CENTER.x, y: CENTER.y, isCenter: true },
    ...column(others.filter((n) => referenced.has(nodeKey(n))), RIGHT_X),
    ...column(others.filter((n) => referencing.has(nodeKey(n))), LEFT_X),
  ];
}

/** Laid-out nodes by key; a table in both columns resolves to its left-column copy (placed last). */
export function nodesByKey(laidOut: LaidOutNode[]): Map<string, LaidOutNode> {
  const map = new Map<string, LaidOutNode>();
  for (const n of laidOut) map.set(nodeKey(n), n);
  return map;
}

function pairKey(e: RelationshipEdge): string {
  const a = sourceKey(e);
  const b = targetKey(e);
  // A separator that cannot be mistaken for part of a name pairs the two ends either way round.
  return a < b ? `${a}\u0000${b}` : `${b}\u0000${a}`;
}

/**
 * The drawable edges in list order: edges with an end that was not placed are dropped.
 * Outbound edges leave the centre's right side and end 12 short of the target's left side;
 * other edges start under the source box's left side and end 12 beyond the target's right side.
 * Offsets are counted in one pass, so a large neighbourhood stays linear.
 */
export function layoutEdges(byKey: Map<string, LaidOutNode>, edges: RelationshipEdge[]): EdgeGeometry[] {
  const seen = new Map<string, number>();
  const out: EdgeGeometry[] = [];
  edges.forEach((edge, index) => {
    const pair = pairKey(edge);
    const earlier = seen.get(pair) ?? 0;
    seen.set(pair, earlier + 1);
    const source = byKey.get(sourceKey(edge));
    const target = byKey.get(targetKey(edge));
    if (!source || !target) return;
    const outbound = source.isCenter;
    const o = PARALLEL_GAP * earlier;
    const x1 = outbound ? source.x + HALF_BOX : source.x - HALF_BOX;
    const x2 = outbound ? target.x - HALF_BOX - ARROW : target.x + HALF_BOX + ARROW;
    const y1 = source.y + o;
    const y2 = target.y + o;
    const m = (x1 + x2) / 2;
    const p = o / 2;
    out.push({
      index,
      edge,
      outbound,
      path: `M ${x1} ${y1} C ${m} ${y1 + p}, ${m} ${y2 + p}, ${x2} ${y2}`,
      labelX: m,
      labelY: (y1 + y2) / 2 + p,
      endX: x2,
      endHeading: x2 >= m ? 1 : -1,
    });
  });
  return out;
}

/** The box caption: the bare name in "public", else schema.table; beyond 18 characters, 16 + "…". */
export function nodeLabel(t: TableNode): string {
  const full = t.schema === 'public' ? t.table : `${t.schema}.${t.table}`;
  const chars = Array.from(full);
  return chars.length > LABEL_MAX ? `${chars.slice(0, 16).join('')}…` : full;
}

/** The view that shows every node with a margin, centred in a width × height canvas; null without nodes. */
export function fitView(nodes: { x: number; y: number }[], width: number, height: number): View | null {
  if (nodes.length === 0) return null;
  const xs = nodes.map((n) => n.x);
  const ys = nodes.map((n) => n.y);
  const left = Math.min(...xs) - 100;
  const right = Math.max(...xs) + 100;
  const top = Math.min(...ys) - 60;
  const bottom = Math.max(...ys) + 60;
  const zoom = 0.9 * Math.min(width / (right - left), height / (bottom - top), 1.5);
  return {
    zoom,
    pan: { x: width / 2 - ((left + right) / 2) * zoom, y: height / 2 - ((top + bottom) / 2) * zoom },
  };
}

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** One wheel step: down (positive delta) × 0.9, otherwise × 1.1, kept between 0.3 and 3. */
export function wheelZoom(zoom: number, deltaY: number): number {
  return clampZoom(zoom * (deltaY > 0 ? 0.9 : 1.1));
}

export function zoomIn(zoom: number): number {
  return Math.min(zoom * 1.2, MAX_ZOOM);
}

export function zoomOut(zoom: number): number {
  return Math.max(zoom * 0.8, MIN_ZOOM);
}
