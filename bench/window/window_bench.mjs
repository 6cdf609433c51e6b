// The real window under Xvfb against the same page in headless Chromium, in the same run: from a
// real pointer click (XTest) to the first frame that shows its outcome, for opening a 4-column and
// a 300-column table, a header sort, a filter, "Load More Rows", the New Connection dialog and a
// tab switch; then the window's memory (summed PSS of the app and its web-view processes) after
// start and with one table open. Each figure is the median of 10 clicks; the peer is the same click
// on the same page served by the page host and driven by Playwright. The moment of painting is
// taken in the page: the outcome is in the document (for a grid, its rows down to the bottom of
// the view; the rest must follow, untimed), its frame is rendered, and the next animation frame has
// begun (a frame is only begun once the previous one has gone to the display).
//
//   ninja -C build window_bench tessiva-page-host && (cd tests/e2e && npm ci)
//   node bench/window/window_bench.mjs
import { spawn, execFileSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, seedSqlite, startHost, tempDir, coreCall } from '../../tests/e2e/lib/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const build = process.env.TESSIVA_BUILD_DIR || join(repo, 'build');
const windowBin = join(build, 'bench/window/tessiva-window-bench');
const pointerBin = join(build, 'bench/window/window_bench_pointer');

const SAMPLES = 10;
const GOAL_MS = 150;
const WIDE_GOAL_MS = 250;
const RATIO_GOAL = 1.5;
const PSS_GOAL_MB = 250;
const WIDE_COLUMNS = 300;

// TESSIVA_WINDOW_BENCH_SPLIT=1: where each click's time goes, as medians from the click to the
// pointerdown and click events, the first change of the document, the outcome shown, and painted.
const SPLIT = Boolean(process.env.TESSIVA_WINDOW_BENCH_SPLIT);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const epoch = () => performance.timeOrigin + performance.now();
function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// ---- outside the private session: a display, then this script again inside D-Bus + keyring ----
if (process.argv[2] !== '--inner') {
  for (const f of [windowBin, pointerBin]) {
    if (!existsSync(f)) throw new Error(`${f} is missing: ninja -C build window_bench tessiva-page-host`);
  }
  const work = tempDir('tessiva-window-bench-');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((res, rej) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) res(`:${text.trim()}`);
    });
    xvfb.on('exit', () => rej(new Error('Xvfb ended')));
  });
  const home = join(work, 'home');
  const run = join(work, 'run');
  mkdirSync(home, { recursive: true });
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_RUNTIME_DIR: run, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' };
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const inner = spawn(
    'dbus-run-session',
    ['--', 'sh', '-c', 'eval "$(printf %s bench | gnome-keyring-daemon --unlock --components=secrets)"; export GNOME_KEYRING_CONTROL; exec "$0" "$1" --inner "$2"', process.execPath, fileURLToPath(import.meta.url), work],
    { env, stdio: 'inherit' },
  );
  const code = await new Promise((r) => inner.on('exit', (c) => r(c ?? 1)));
  xvfb.kill();
  await sleep(300);
  rmSync(work, { recursive: true, force: true });
  process.exit(code);
}

// ---- inside the session ----
const work = process.argv[3];

/** The probe both sides run in the page; no comments or line-dependent syntax: it is sent as one line. */
function probe() {
  if (window.__wb) return;
  const now = () => performance.timeOrigin + performance.now();
  const grid = () => document.querySelector('[data-testid="data-grid"]');
  const firstCell = (g) => {
    const tr = g.querySelector('tbody > tr');
    if (!tr) return null;
    const td = Array.from(tr.cells).find((c) => !c.hasAttribute('data-aux'));
    return td ? td.textContent : null;
  };
  const dataColumns = (g) => Number(g.getAttribute('aria-colcount')) - (g.querySelector('thead th input') ? 3 : 1);
  const scroller = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) if (['auto', 'scroll'].includes(getComputedStyle(p).overflowY)) return p;
    return document.documentElement;
  };
  const fillsView = (g, rows) => rows.length > 0 && rows[rows.length - 1].getBoundingClientRect().bottom >= scroller(g).getBoundingClientRect().bottom;
  const holds = (want, inView) => {
    if (want.selector) return document.querySelector(want.selector) !== null;
    const g = grid();
    if (!g) return false;
    const rows = g.querySelectorAll('tbody > tr');
    const complete = rows.length === want.rows && g.getAttribute('aria-busy') !== 'true';
    if (!complete && !(inView && g.getAttribute('aria-busy') === 'true' && fillsView(g, rows))) return false;
    if (want.first !== undefined && firstCell(g) !== want.first) return false;
    if (want.cols !== undefined && dataColumns(g) !== want.cols) return false;
    return true;
  };
  window.__wb = {
    holds,
    center(selector, text) {
      const all = Array.from(document.querySelectorAll(selector));
      const el = text === undefined ? all[0] : all.find((e) => e.textContent.trim() === text);
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    },
    arm(want) {
      const split = (this.split = {});
      const seen = (name) => (e) => {
        if (split[name] === undefined) split[name] = now();
      };
      for (const name of ['pointerdown', 'click']) window.addEventListener(name, seen(name), { capture: true, once: true });
      this.pending = new Promise((resolve) => {
        let done = false;
        const painted = () => {
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(now())));
        };
        const check = () => {
          if (split.firstChange === undefined) split.firstChange = now();
          if (done || !holds(want, true)) return;
          done = true;
          split.shown = now();
          observer.disconnect();
          painted();
        };
        setTimeout(() => {
          if (!done) resolve(NaN);
        }, 30000);
        const observer = new MutationObserver(check);
        observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      return true;
    },
    wait(want, ms) {
      return new Promise((resolve) => {
        const t0 = now();
        const tick = () => (holds(want) ? resolve(true) : now() - t0 > ms ? resolve(false) : setTimeout(tick, 20));
        tick();
      });
    },
    click(selector, text) {
      const all = Array.from(document.querySelectorAll(selector));
      const el = text === undefined ? all[0] : all.find((e) => e.textContent.trim() === text);
      if (!el) return false;
      el.click();
      return true;
    },
    set(selector, value) {
      const el = document.querySelector(selector);
      if (!el) return false;
      const proto = el.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
      el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
      return true;
    },
    closeTabs() {
      for (const b of Array.from(document.querySelectorAll('[aria-label="Close tab"]')).reverse()) b.click();
      return true;
    },
  };
}
const probeLine = `(${probe.toString()})();`.replace(/\s*\n\s*/g, ' ');

/** The real window: the benchmark build of the app, its line channel and the XTest pointer. */
async function startWindow(dataHome) {
  const child = spawn(windowBin, [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, TESSIVA_LOG: 'warn' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const waiting = new Map();
  let nextId = 1;
  let ready;
  const readyP = new Promise((r) => (ready = r));
  createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^bench-(eval|error|ready) (\S+) ?(.*)$/.exec(line);
    if (!m) return;
    if (m[1] === 'ready') return ready(m[2]);
    const w = waiting.get(m[2]);
    if (!w) return;
    waiting.delete(m[2]);
    if (m[1] === 'eval') w.resolve(m[3] === '' || m[3] === 'undefined' ? undefined : JSON.parse(m[3]));
    else w.reject(new Error(m[3]));
  });
  const exited = new Promise((r) => child.on('exit', r));
  const xid = await Promise.race([readyP, exited.then(() => { throw new Error(`window ended\n${stderr}`); })]);
  const pointer = spawn(pointerBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const pointerLines = createInterface({ input: pointer.stdout });
  const pointerQueue = [];
  pointerLines.on('line', (l) => pointerQueue.shift()?.(l));
  const pointerSay = (text) =>
    new Promise((r) => {
      pointerQueue.push(r);
      pointer.stdin.write(text + '\n');
    });
  return {
    name: 'window',
    pid: child.pid,
    eval(body) {
      const id = String(nextId++);
      const line = `${probeLine} ${body}`.replace(/\s*\n\s*/g, ' ');
      return new Promise((resolveEval, reject) => {
        waiting.set(id, { resolve: resolveEval, reject });
        child.stdin.write(`${id}\t${line}\n`);
      });
    },
    async move(x, y) {
      await pointerSay(`move ${xid} ${x} ${y}`);
    },
    async click(x, y) {
      return Number(await pointerSay(`${xid} ${x} ${y}`));
    },
    async stop() {
      pointer.stdin.end();
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** The peer: the same page in headless Chromium over the page host, clicked through Playwright. */
async function startPeer(browser, host) {
  const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
  await page.goto(host.url);
  return {
    name: 'chromium',
    page,
    eval(body) {
      return page.evaluate(`(async () => { ${probeLine} ${body} })()`);
    },
    async move(x, y) {
      await page.mouse.move(x, y);
    },
    async click(x, y) {
      const t = epoch();
      await page.mouse.down();
      await page.mouse.up();
      return t;
    },
    async saveConnection(payload) {
      await coreCall(page, host, 'save_connection', { payload });
    },
  };
}

/** Waits in the page for `want`; fails the run with `what` when it does not come. */
async function waitFor(side, want, what, ms = 20000) {
  const ok = await side.eval(`return await window.__wb.wait(${JSON.stringify(want)}, ${ms});`);
  if (!ok) throw new Error(`${side.name}: ${what} did not happen`);
}

/** One measured click on the element `selector` (with text `text`): ms until `want` is painted. */
async function measureClick(side, selector, text, want) {
  const at = await side.eval(`return window.__wb.center(${JSON.stringify(selector)}, ${JSON.stringify(text)});`);
  if (!at) throw new Error(`${side.name}: nothing to click at ${selector} ${text ?? ''}`);
  await side.move(at.x, at.y);
  await sleep(60);
  await side.eval(`return window.__wb.arm(${JSON.stringify(want)});`);
  const t0 = await side.click(at.x, at.y);
  const t1 = await side.eval('return await window.__wb.pending;');
  if (typeof t1 !== 'number' || Number.isNaN(t1)) throw new Error(`${side.name}: ${JSON.stringify(want)} not shown 30 s after the click`);
  // The rows below the first screen may follow the first frame: the measure ends at the frame that
  // shows the rows in view, and the rest must come too.
  await waitFor(side, want, 'the whole outcome');
  if (SPLIT) {
    const s = await side.eval('return window.__wb.split;');
    (side.splits ??= []).push({ down: s.pointerdown - t0, click: s.click - t0, change: s.firstChange - t0, shown: s.shown - t0, painted: t1 - t0 });
  }
  await sleep(80);
  return t1 - t0;
}

const q = JSON.stringify;
const tableSel = (t) => `[data-table=${q(`main.${t}`)}]`;
const grid4 = { rows: 100, first: '1', cols: 4 };

async function openTable(side, table, want) {
  await side.eval(`return window.__wb.click(${q(tableSel(table))});`);
  await waitFor(side, want, `opening ${table}`);
}
async function closeTabs(side) {
  await side.eval('return window.__wb.closeTabs();');
  await waitFor(side, { selector: 'body:not(:has([role="tab"]))' }, 'closing the tabs');
}

/** The actions, each a list of SAMPLES click times on one side. */
const ACTIONS = [
  {
    name: 'New Connection dialog',
    async run(side) {
      const out = [];
      for (let i = 0; i < SAMPLES; i++) {
        out.push(await measureClick(side, '[data-testid="sidebar"] button', 'New Connection', { selector: '[data-testid="connection-form"]' }));
        await side.eval(`return window.__wb.click('[data-testid="connection-form"] button', 'Cancel');`);
        await waitFor(side, { selector: 'body:not(:has([data-testid="connection-form"]))' }, 'closing the form');
      }
      return out;
    },
  },
  {
    name: 'table open, 4 columns',
    async run(side) {
      const out = [];
      for (let i = 0; i < SAMPLES; i++) {
        await closeTabs(side);
        out.push(await measureClick(side, tableSel('narrow'), undefined, grid4));
      }
      return out;
    },
  },
  {
    name: `table open, ${WIDE_COLUMNS} columns`,
    goal: WIDE_GOAL_MS,
    async run(side) {
      const out = [];
      for (let i = 0; i < SAMPLES; i++) {
        await closeTabs(side);
        out.push(await measureClick(side, tableSel('wide'), undefined, { rows: 100, first: '1', cols: WIDE_COLUMNS }));
      }
      return out;
    },
  },
  {
    name: 'header sort',
    async run(side) {
      const out = [];
      await closeTabs(side);
      await openTable(side, 'narrow', grid4);
      for (let i = 0; i < SAMPLES; i++) {
        out.push(await measureClick(side, '[data-testid="data-grid"] thead th', 'score', { rows: 100, first: '250' }));
        // Back to the table's own order: descending, then off.
        await side.eval(`return window.__wb.click('[data-testid="data-grid"] thead th', 'score');`);
        await waitFor(side, { selector: '[data-testid="data-grid"] [aria-label="descending"]' }, 'the reversed sort');
        await waitFor(side, { rows: 100, first: '1' }, 'the reversed rows');
        await side.eval(`return window.__wb.click('[data-testid="data-grid"] thead th', 'score');`);
        await waitFor(side, { selector: 'body:not(:has([data-testid="sort-note"]))' }, 'clearing the sort');
        await waitFor(side, grid4, 'the unsorted rows');
      }
      return out;
    },
  },
  {
    name: 'filter apply',
    async run(side) {
      const out = [];
      for (let i = 0; i < SAMPLES; i++) {
        await closeTabs(side);
        await openTable(side, 'narrow', grid4);
        await side.eval(`return window.__wb.click('[title="Toggle filter builder"]');`);
        await waitFor(side, { selector: '[data-testid="filter-builder"]' }, 'the filter builder');
        await side.eval(`return window.__wb.click('[data-testid="filter-builder"] button', 'Add Condition');`);
        await waitFor(side, { selector: '[data-testid="filter-condition"] [aria-label="Value"]' }, 'a condition');
        await side.eval(`return window.__wb.set('[data-testid="filter-condition"] [aria-label="Column"]', 'id')
          && window.__wb.set('[data-testid="filter-condition"] [aria-label="Operator"]', 'less_than');`);
        await side.eval(`return window.__wb.set('[data-testid="filter-condition"] [aria-label="Value"]', '11');`);
        await sleep(50);
        out.push(await measureClick(side, '[data-testid="filter-builder"] button', 'Apply All', { rows: 10, first: '1' }));
      }
      return out;
    },
  },
  {
    name: 'Load More Rows',
    async run(side) {
      const out = [];
      for (let i = 0; i < SAMPLES; i++) {
        await closeTabs(side);
        await openTable(side, 'narrow', grid4);
        out.push(await measureClick(side, '[data-testid="result-footer"] button', 'Load More Rows', { rows: 200, first: '1' }));
      }
      return out;
    },
  },
  {
    name: 'tab switch',
    async run(side) {
      const out = [];
      await closeTabs(side);
      await openTable(side, 'narrow', grid4);
      await openTable(side, 'other', { rows: 100, first: '1001' });
      for (let i = 0; i < SAMPLES; i++) {
        const [label, want] = i % 2 === 0 ? ['narrow', grid4] : ['other', { rows: 100, first: '1001' }];
        out.push(await measureClick(side, '[role="tab"]', label, want));
      }
      return out;
    },
  },
];

/** Moves the sides' split samples of the action just run into its result, as median lines. */
function takeSplits(result, ...sides) {
  if (!SPLIT) return;
  const line = (splits) => ['down', 'click', 'change', 'shown', 'painted'].map((k) => `${k} ${median(splits.map((x) => x[k])).toFixed(0)}`).join(', ');
  result.splits = { window: line(sides[0].splits), peer: line(sides[1].splits) };
  for (const side of sides) side.splits = [];
}

/** PSS in MB of `pid` and every process below it, from smaps_rollup. */
function treePss(pid) {
  const parents = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(d), ppid);
    } catch {}
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [p, pp] of parents) if (pp === tree[i]) tree.push(p);
  const parts = [];
  for (const p of tree) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      const anonKb = Number(/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      parts.push({ name, mb: kb / 1024, anon: anonKb / 1024 });
    } catch {}
  }
  return { total: parts.reduce((a, b) => a + b.mb, 0), anon: parts.reduce((a, b) => a + b.anon, 0), parts };
}

function seed(file) {
  const wideCols = Array.from({ length: WIDE_COLUMNS - 1 }, (_, i) => `c${i + 1} INTEGER`).join(', ');
  const wideVals = Array.from({ length: WIDE_COLUMNS - 1 }, (_, i) => `i * ${i + 2}`).join(', ');
  seedSqlite(
    file,
    `CREATE TABLE narrow (id INTEGER PRIMARY KEY, label TEXT, amount REAL, score INTEGER);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
     INSERT INTO narrow SELECT i, 'row ' || i, i * 1.5, 251 - i FROM n;
     CREATE TABLE other (id INTEGER PRIMARY KEY, label TEXT, amount REAL, score INTEGER);
     WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i + 1 FROM n WHERE i < 1250)
     INSERT INTO other SELECT i, 'other ' || i, i * 0.5, i FROM n;
     CREATE TABLE wide (id INTEGER PRIMARY KEY, ${wideCols});
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
     INSERT INTO wide SELECT i, ${wideVals} FROM n;`,
  );
}

async function connect(side, name) {
  await waitFor(side, { selector: `[data-connection=${q(name)}]` }, 'the saved connection');
  await side.eval(`return window.__wb.click('[data-connection=${q(name).replace(/'/g, "\\'")}] button', 'Connect');`);
  await waitFor(side, { selector: tableSel('narrow') + ', [data-schema-toggle="main"]' }, 'the schema tree');
  const open = await side.eval(`return document.querySelector(${q(tableSel('narrow'))}) !== null;`);
  if (!open) {
    await side.eval(`return window.__wb.click('[data-schema-toggle="main"]');`);
    await waitFor(side, { selector: tableSel('narrow') }, 'the table list');
  }
}

async function main() {
  const file = join(work, 'bench.db');
  seed(file);
  const payload = { name: 'bench', db_type: 'sqlite', host: '', port: 0, database: file, user: '', password: '', ssl_mode: 'disable' };

  // The window: its own data directory with the connection saved before it starts.
  const dataHome = join(work, 'window-data');
  mkdirSync(dataHome, { recursive: true });
  const win = await startWindow(dataHome);
  await win.eval(`await new Promise((r) => setTimeout(r, 300)); const h = window.webkit.messageHandlers.tessiva;
    const a = JSON.parse(await h.postMessage(JSON.stringify({ id: 1, cmd: 'save_connection', args: { payload: ${q(payload)} } })));
    if (!a.ok) throw new Error(a.error); return true;`);
  await win.eval('location.reload(); return true;');
  await sleep(500);
  await waitFor(win, { selector: '[data-connection="bench"]' }, 'the saved connection after reload');
  await sleep(1500);
  const pssStart = treePss(win.pid);

  const host = await startHost();
  const browser = await launchBrowser();
  const peer = await startPeer(browser, host);
  await peer.saveConnection(payload);
  await peer.page.reload();

  const results = [];
  try {
    // The dialog first: it is the only action that can be measured before connecting.
    const [dialog, ...rest] = ACTIONS;
    const connectBoth = async () => {
      await connect(win, 'bench');
      await connect(peer, 'bench');
    };
    for (const side of [win, peer]) await waitFor(side, { selector: '[data-connection="bench"]' }, 'the saved connection');
    results.push({ action: dialog, window: await dialog.run(win), peer: await dialog.run(peer) });
    takeSplits(results.at(-1), win, peer);
    await connectBoth();
    await openTable(win, 'narrow', grid4);
    await sleep(1500);
    const pssOne = treePss(win.pid);
    await closeTabs(win);
    let pssTable = null;
    // TESSIVA_WINDOW_BENCH_ONLY=<words>: only the actions whose name holds one of them.
    const only = (process.env.TESSIVA_WINDOW_BENCH_ONLY || '').split(',').filter(Boolean);
    for (const action of rest.filter((a) => !only.length || only.some((o) => a.name.includes(o)))) {
      const w = await action.run(win);
      const p = await action.run(peer);
      results.push({ action, window: w, peer: p });
      takeSplits(results.at(-1), win, peer);
    }
    pssTable = treePss(win.pid);

    console.log(`window benchmark: click to painted frame, median of ${SAMPLES} (real window under Xvfb vs headless Chromium)`);
    let allOk = true;
    for (const r of results) {
      const goal = r.action.goal ?? GOAL_MS;
      const w = median(r.window);
      const p = median(r.peer);
      const ratio = w / p;
      const ok = w <= goal && ratio <= RATIO_GOAL;
      allOk &&= ok;
      console.log(
        `  ${r.action.name.padEnd(26)} window ${w.toFixed(1).padStart(7)} ms  chromium ${p.toFixed(1).padStart(7)} ms  ` +
          `ratio ${ratio.toFixed(2)}  goal <= ${goal} ms and <= ${RATIO_GOAL}x  ${ok ? 'ok' : 'NOT MET'}`,
      );
      if (r.splits) console.log(`      window   ${r.splits.window}\n      chromium ${r.splits.peer}`);
    }
    const pssLine = (label, pss, goal) => {
      const parts = pss.parts.map((x) => `${x.name} ${x.mb.toFixed(0)}`).join(', ');
      const ok = goal === undefined || pss.total <= goal;
      console.log(
        `  PSS ${label.padEnd(22)} ${pss.total.toFixed(0).padStart(5)} MB  (${parts}; anonymous ${pss.anon.toFixed(0)})` +
          `${goal ? `  goal <= ${goal} MB  ${ok ? 'ok' : 'NOT MET'}` : ''}`,
      );
      return ok;
    };
    pssLine('after start', pssStart);
    allOk = pssLine('one table open', pssOne, PSS_GOAL_MB) && allOk;
    pssLine('after every action', pssTable);
    if (process.env.TESSIVA_WINDOW_BENCH_RAW) for (const r of results) console.log(r.action.name, JSON.stringify({ w: r.window.map(Math.round), p: r.peer.map(Math.round) }));
  } finally {
    await browser.close();
    await host.stop();
    await win.stop();
  }
}

await main();
