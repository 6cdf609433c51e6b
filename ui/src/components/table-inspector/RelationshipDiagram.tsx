import { Maximize2, Network, RotateCcw, ZoomIn, ZoomOut } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { flushSync } from 'react-dom';
import type { RelationshipEdge, TableNode } from '../../bridge/types';
import { useKeepInside } from '../../hooks/useKeepInside';
import {
  ARROWHEADS,
  fitView,
  layoutDiagram,
  layoutEdges,
  nodeLabel,
  nodesByKey,
  nodeKey,
  wheelZoom,
  zoomIn,
  zoomOut,
  type EdgeGeometry,
  type LaidOutNode,
} from '../../lib/diagramLayout';

export interface RelationshipDiagramProps {
  centerTable: TableNode;
  nodes: TableNode[];
  edges: RelationshipEdge[];
  onTableClick: (node: LaidOutNode) => void;
}

interface HoveredEdge {
  index: number;
  edge: RelationshipEdge;
  x: number;
  y: number;
}

const OUT_COLOUR = '#6366f1';
const IN_COLOUR = '#10b981';
const DEFAULT_SIZE = { width: 800, height: 500 };
// A wheel gesture counts as over once no step has come for this long; only then is the zoom redrawn.
const SETTLE_MS = 150;
const CURVE = '0.2s cubic-bezier(.4,0,.2,1)';
const EDGE_EASE = { transition: `stroke-width ${CURVE}, stroke-opacity ${CURVE}` };
const BOX_EASE = { transition: `fill ${CURVE}, stroke ${CURVE}, stroke-width ${CURVE}` };
// Faded edges take stroke-opacity and faded arrowheads rather than element opacity: opacity on
// each of hundreds of paths makes the browser composite every one of them on each pan frame.
const FADED = '-faded';
const MARKERS = [
  { id: 'arrow-right', ...ARROWHEADS.outbound, fill: OUT_COLOUR },
  { id: 'arrow-left', ...ARROWHEADS.inbound, fill: IN_COLOUR },
];

const EdgeView = memo(function EdgeView({
  g,
  hovered,
  onEnter,
  onLeave,
}: {
  g: EdgeGeometry;
  hovered: boolean;
  onEnter: (g: EdgeGeometry) => void;
  onLeave: () => void;
}) {
  return (
    <g data-edge={g.edge.constraint_name} data-direction={g.outbound ? 'outbound' : 'inbound'} data-label-x={g.labelX} data-label-y={g.labelY}>
      {/* Hidden yet hit by its stroke: the hit area costs nothing to paint. */}
      <path
        d={g.path}
        fill="none"
        stroke="transparent"
        strokeWidth={20}
        visibility="hidden"
        pointerEvents="stroke"
        style={{ cursor: 'pointer' }}
        onMouseEnter={(e) => {
          e.stopPropagation();
          onEnter(g);
        }}
        onMouseLeave={onLeave}
      />
      <path
        d={g.path}
        fill="none"
        pointerEvents="none"
        stroke={g.outbound ? OUT_COLOUR : IN_COLOUR}
        strokeDasharray={g.outbound ? undefined : '6,3'}
        markerEnd={`url(#${g.outbound ? 'arrow-right' : 'arrow-left'}${hovered ? '' : FADED})`}
        strokeWidth={hovered ? 3 : 2}
        strokeOpacity={hovered ? 1 : 0.6}
        style={EDGE_EASE}
      />
      {hovered && (
        <text
          x={g.labelX}
          y={g.labelY - 8}
          textAnchor="middle"
          fontSize={11}
          fontFamily="ui-monospace, SFMono-Regular, Menlo, Consolas, monospace"
          fontWeight={500}
          fill="var(--text-primary)"
          pointerEvents="none"
        >
          {g.edge.from_columns.join(', ')}
        </text>
      )}
    </g>
  );
});

const EdgesLayer = memo(function EdgesLayer({
  geometry,
  hoveredIndex,
  onEnter,
  onLeave,
}: {
  geometry: EdgeGeometry[];
  hoveredIndex: number | null;
  onEnter: (g: EdgeGeometry) => void;
  onLeave: () => void;
}) {
  return (
    <g>
      {geometry.map((g) => (
        <EdgeView key={g.index} g={g} hovered={g.index === hoveredIndex} onEnter={onEnter} onLeave={onLeave} />
      ))}
    </g>
  );
});

// One path instead of three shapes: a third of the elements to repaint per box.
const TABLE_SYMBOL = 'M2,0 H12 A2,2 0 0 1 14,2 V12 A2,2 0 0 1 12,14 H2 A2,2 0 0 1 0,12 V2 A2,2 0 0 1 2,0 Z M0,5 H14 M5,5 V14';

const NodeView = memo(function NodeView({
  node,
  hovered,
  onEnter,
  onLeave,
  onClick,
}: {
  node: LaidOutNode;
  hovered: boolean;
  onEnter: (n: LaidOutNode) => void;
  onLeave: () => void;
  onClick: (n: LaidOutNode) => void;
}) {
  const c = node.isCenter;
  const symbol = c ? 'rgba(255,255,255,0.8)' : 'var(--text-muted)';
  return (
    <g
      transform={`translate(${node.x}, ${node.y})`}
      style={{ cursor: 'pointer' }}
      data-node={nodeKey(node)}
      data-center={c ? 'true' : undefined}
      onClick={(e) => {
        e.stopPropagation();
        onClick(node);
      }}
      onMouseEnter={() => onEnter(node)}
      onMouseLeave={onLeave}
    >
      <rect x={-73} y={-20} width={150} height={44} rx={8} fill="rgba(0,0,0,0.15)" />
      <rect
        x={-75}
        y={-22}
        width={150}
        height={44}
        rx={8}
        fill={c ? '#6366f1' : 'var(--card)'}
        stroke={c ? '#4f46e5' : hovered ? '#6366f1' : 'var(--border)'}
        strokeWidth={c ? 0 : hovered ? 2 : 1.5}
        style={BOX_EASE}
      />
      {/* The table symbol: a 14 × 14 square with corner radius 2, a line across at 5 and one down from it. */}
      <path transform="translate(-63, -8)" d={TABLE_SYMBOL} fill="none" stroke={symbol} strokeWidth={1.5} />
      <text x={6} y={5} textAnchor="middle" fontSize={13} fontWeight={500} fill={c ? 'white' : 'var(--text-primary)'} pointerEvents="none">
        {nodeLabel(node)}
      </text>
    </g>
  );
});

const NodesLayer = memo(function NodesLayer({
  laidOut,
  hovered,
  onEnter,
  onLeave,
  onClick,
}: {
  laidOut: LaidOutNode[];
  hovered: LaidOutNode | null;
  onEnter: (n: LaidOutNode) => void;
  onLeave: () => void;
  onClick: (n: LaidOutNode) => void;
}) {
  return (
    <g>
      {laidOut.map((n, i) => (
        <NodeView key={i} node={n} hovered={n === hovered} onEnter={onEnter} onLeave={onLeave} onClick={onClick} />
      ))}
    </g>
  );
});

const CONTROL = 'rounded border border-[var(--border)] bg-[var(--card)] p-1.5 text-[var(--text-secondary)] hover:bg-black/5 dark:hover:bg-white/10';
const BOX = 'pointer-events-none absolute z-10 -translate-x-1/2 border border-[var(--border)] bg-[var(--card)] text-xs text-[var(--text-primary)]';

/** The foreign-key neighbourhood of one table, drawn as SVG with zoom, pan and hover details. */
export function RelationshipDiagram({ centerTable, nodes, edges, onTableClick }: RelationshipDiagramProps) {
  // Only new props lay out again; zoom, pan and hover touch the transform and the boxes only.
  const laidOut = useMemo(() => layoutDiagram(centerTable, nodes, edges), [centerTable, nodes, edges]);
  const geometry = useMemo(() => layoutEdges(nodesByKey(laidOut), edges), [laidOut, edges]);
  const empty = nodes.length <= 1 && edges.length === 0;

  const canvasRef = useRef<HTMLDivElement>(null);
  const nodeHoverRef = useRef<HTMLDivElement>(null);
  const edgeHoverRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(DEFAULT_SIZE);
  // The auto-fit runs in the same commit as the first measurement, before the state shows it.
  const sizeRef = useRef(DEFAULT_SIZE);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [hoveredEdge, setHoveredEdge] = useState<HoveredEdge | null>(null);
  const [hoveredNode, setHoveredNode] = useState<LaidOutNode | null>(null);
  const [dragging, setDragging] = useState(false);
  // A hover card near the canvas's edge moves back inside it rather than be cut.
  const nodeShift = useKeepInside(nodeHoverRef, canvasRef, hoveredNode && { node: hoveredNode, zoom, pan });
  const edgeShift = useKeepInside(edgeHoverRef, canvasRef, hoveredEdge && { edge: hoveredEdge, zoom, pan });
  const lastPointer = useRef<{ x: number; y: number } | null>(null);

  // While the wheel turns, the drawing becomes a layer of its own and the compositor scales its last
  // raster; the zoom itself is committed, and the drawing redrawn, once the gesture settles. Redrawing
  // the dashed curves at every new scale costs several frames per step. At rest there is no layer,
  // which keeps panning as cheap as before.
  const layerRef = useRef<HTMLDivElement>(null);
  const shown = useRef({ zoom, pan });
  const liveZoom = useRef<number | null>(null);
  const settleTimer = useRef<number | undefined>(undefined);
  const dropGesture = useCallback(() => {
    liveZoom.current = null;
    window.clearTimeout(settleTimer.current);
    const layer = layerRef.current;
    if (!layer) return;
    layer.style.transform = '';
    layer.style.willChange = '';
  }, []);
  const settle = useCallback(() => {
    const z = liveZoom.current;
    if (z === null) return;
    flushSync(() => setZoom(z));
    dropGesture();
  }, [dropGesture]);
  // Any other change of the view (fit, reset, pan) ends a gesture: the layer's scale was relative to the old one.
  useLayoutEffect(() => {
    shown.current = { zoom, pan };
    dropGesture();
  }, [zoom, pan, dropGesture]);
  useEffect(() => () => window.clearTimeout(settleTimer.current), []);

  const clickRef = useRef(onTableClick);
  useLayoutEffect(() => {
    clickRef.current = onTableClick;
  });

  useLayoutEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const apply = (width: number, height: number) => {
      sizeRef.current = { width, height };
      setSize(sizeRef.current);
    };
    apply(el.clientWidth, el.clientHeight);
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      apply(box.width, box.height);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [empty]);

  // React attaches wheel handlers as passive, and only an active listener may keep the page still.
  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const layer = layerRef.current;
      if (!layer) return;
      const { zoom: z0, pan: p } = shown.current;
      const z = wheelZoom(liveZoom.current ?? z0, e.deltaY);
      liveZoom.current = z;
      // The drawing shows pan + zoom·point; scaling the layer by s about its corner and moving it by
      // pan·(1 − s) shows pan + s·zoom·point.
      const s = z / z0;
      layer.style.willChange = 'transform';
      layer.style.transform = `translate(${p.x * (1 - s)}px, ${p.y * (1 - s)}px) scale(${s})`;
      window.clearTimeout(settleTimer.current);
      settleTimer.current = window.setTimeout(settle, SETTLE_MS);
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [empty, settle]);

  const fit = useCallback(() => {
    dropGesture();
    const v = fitView(laidOut, sizeRef.current.width, sizeRef.current.height);
    if (!v) return;
    setZoom(v.zoom);
    setPan(v.pan);
  }, [laidOut, dropGesture]);

  const lastCount = useRef(0);
  useEffect(() => {
    const n = laidOut.length;
    if (lastCount.current <= 1 && n > 1) fit();
    lastCount.current = n;
  }, [laidOut, fit]);

  const enterEdge = useCallback((g: EdgeGeometry) => setHoveredEdge({ index: g.index, edge: g.edge, x: g.labelX, y: g.labelY }), []);
  const leaveEdge = useCallback(() => setHoveredEdge(null), []);
  const enterNode = useCallback((n: LaidOutNode) => setHoveredNode(n), []);
  const leaveNode = useCallback(() => setHoveredNode(null), []);
  const clickNode = useCallback((n: LaidOutNode) => clickRef.current(n), []);

  if (empty) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-[var(--text-muted)]" data-testid="relationship-diagram-empty">
        <Network className="h-10 w-10 opacity-50" aria-hidden />
        <p className="text-sm">No foreign key relationships found</p>
        <p className="text-xs opacity-70">This table has no outbound or inbound foreign keys</p>
      </div>
    );
  }

  const endDrag = () => {
    lastPointer.current = null;
    setDragging(false);
  };
  const onMouseDown = (e: MouseEvent) => {
    settle();
    if (e.button !== 0) return;
    lastPointer.current = { x: e.clientX, y: e.clientY };
    setDragging(true);
  };
  const onMouseMove = (e: MouseEvent) => {
    const last = lastPointer.current;
    if (!last) return;
    const dx = e.clientX - last.x;
    const dy = e.clientY - last.y;
    lastPointer.current = { x: e.clientX, y: e.clientY };
    setPan((p) => ({ x: p.x + dx, y: p.y + dy }));
  };

  return (
    <div
      ref={canvasRef}
      className="relative h-full min-h-[300px] w-full overflow-hidden select-none"
      style={{ cursor: dragging ? 'grabbing' : 'grab' }}
      data-testid="relationship-diagram"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={endDrag}
      onMouseLeave={endDrag}
    >
      <div ref={layerRef} className="origin-top-left">
      <svg width={size.width} height={size.height} className="block">
        <defs>
          {MARKERS.flatMap((m) =>
            [1, 0.6].map((opacity) => (
              <marker
                key={`${m.id}${opacity}`}
                id={opacity === 1 ? m.id : `${m.id}${FADED}`}
                markerWidth={12}
                markerHeight={8}
                markerUnits="userSpaceOnUse"
                refX={m.refX}
                refY={4}
                orient="auto"
              >
                <path d={m.d} fill={m.fill} fillOpacity={opacity} />
              </marker>
            )),
          )}
        </defs>
        <g transform={`translate(${pan.x}, ${pan.y}) scale(${zoom})`} data-testid="diagram-view">
          <EdgesLayer geometry={geometry} hoveredIndex={hoveredEdge?.index ?? null} onEnter={enterEdge} onLeave={leaveEdge} />
          <NodesLayer laidOut={laidOut} hovered={hoveredNode} onEnter={enterNode} onLeave={leaveNode} onClick={clickNode} />
        </g>
      </svg>
      </div>

      <div className="absolute top-3 right-3 flex flex-col gap-1" onMouseDown={(e) => e.stopPropagation()}>
        <button type="button" className={CONTROL} title="Zoom in" onClick={() => {
            settle();
            setZoom(zoomIn);
          }}>
          <ZoomIn className="h-4 w-4" aria-hidden />
        </button>
        <button type="button" className={CONTROL} title="Zoom out" onClick={() => {
            settle();
            setZoom(zoomOut);
          }}>
          <ZoomOut className="h-4 w-4" aria-hidden />
        </button>
        <button type="button" className={CONTROL} title="Fit to screen" onClick={fit}>
          <Maximize2 className="h-4 w-4" aria-hidden />
        </button>
        <button
          type="button"
          className={CONTROL}
          title="Reset view"
          onClick={() => {
            dropGesture();
            setZoom(1);
            setPan({ x: 0, y: 0 });
          }}
        >
          <RotateCcw className="h-4 w-4" aria-hidden />
        </button>
      </div>

      <div className="absolute bottom-3 left-3 rounded border border-[var(--border)] bg-[var(--card)] px-3 py-2 text-[11px] text-[var(--text-muted)]">
        <div className="flex items-center gap-2">
          <span className="inline-block h-[2px] w-6 bg-indigo-500" />
          References
        </div>
        <div className="flex items-center gap-2">
          <span
            className="inline-block h-[2px] w-6"
            style={{ background: 'repeating-linear-gradient(90deg, #10b981, #10b981 6px, transparent 6px, transparent 9px)' }}
          />
          Referenced by
        </div>
        <div className="mt-1 text-[10px] opacity-60">Scroll to zoom • Drag to pan • Hover edge for details</div>
      </div>

      {hoveredNode && !hoveredNode.isCenter && (
        <div
          ref={nodeHoverRef}
          className={`${BOX} rounded px-3 py-2 shadow`}
          style={{
            left: hoveredNode.x * zoom + pan.x,
            top: hoveredNode.y * zoom + pan.y - 22 * zoom - 40,
            translate: `${nodeShift.dx}px ${nodeShift.dy}px`,
          }}
          data-testid="node-hover"
        >
          <div className="font-mono font-medium">
            {hoveredNode.schema}.{hoveredNode.table}
          </div>
          <div className="text-[10px] text-[var(--text-muted)]">Click to inspect</div>
        </div>
      )}

      {hoveredEdge && (
        <div
          ref={edgeHoverRef}
          className={`${BOX} rounded-lg px-4 py-3 shadow-lg`}
          style={{
            left: hoveredEdge.x * zoom + pan.x,
            top: hoveredEdge.y * zoom + pan.y - 80,
            translate: `${edgeShift.dx}px ${edgeShift.dy}px`,
          }}
          data-testid="edge-hover"
        >
          <div className="text-sm font-semibold">{hoveredEdge.edge.constraint_name}</div>
          <div className="font-mono text-[11px] whitespace-nowrap text-[var(--text-muted)]">
            {hoveredEdge.edge.from_table}.<span className="text-indigo-400">{hoveredEdge.edge.from_columns.join(', ')}</span>
            {' → '}
            {hoveredEdge.edge.to_table}.<span className="text-emerald-400">{hoveredEdge.edge.to_columns.join(', ')}</span>
          </div>
          <div className="mt-1 border-t border-[var(--border)] pt-1 text-[10px] text-[var(--text-muted)]">
            ON DELETE <span className="font-medium">{hoveredEdge.edge.on_delete}</span> • ON UPDATE{' '}
            <span className="font-medium">{hoveredEdge.edge.on_update}</span>
          </div>
        </div>
      )}
    </div>
  );
}
