// The data grid's cost as rows pile up, measured in Chromium against the page host: appending one
// page of 100 rows and one keystroke in the SQL editor, at 100, 1,000, 5,000 and 10,000 loaded
// rows of 8 columns. The peer is the grid itself at 100 rows: an append should cost about the
// same at 10,000. Goals, until the frame after the change: append <= 100 ms at 10,000 rows,
// keystroke <= 16 ms (one frame). "Work" stops once style and layout are done (no paint, no
// frame wait).
//
//   ninja -C build tessiva-page-host && (cd tests/e2e && npm ci)
//   node bench/page/grid_bench.mjs            (needs the test servers' D-Bus, see tests/e2e)
import { join } from 'node:path';
import { launchBrowser, seedSqlite, startHost } from '../../tests/e2e/lib/harness.js';
import { openSeededTable, saveAndConnect, waitForGridRows } from '../../tests/e2e/lib/seed_query.js';

const MARKS = [100, 1000, 5000, 10000];
const SAMPLES = 5;
const APPEND_SAMPLES = 3;
const APPEND_GOAL_MS = 100;
const KEY_GOAL_MS = 16;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/**
 * The work a change causes, from its start until the browser has styled and laid out the result
 * (forced at once, so no frame wait is counted), and the time until the frame after it.
 */
const settle = `
  window.__settle = (start, ready, resolve) => {
    const check = () => {
      if (!ready()) return setTimeout(check, 0);
      document.body.getBoundingClientRect();
      const work = performance.now() - start;
      requestAnimationFrame(() => setTimeout(() => resolve({ work, frame: performance.now() - start }), 0));
    };
    check();
  };`;

/** One page appended by "Load More Rows". */
function timeAppend(page) {
  return page.evaluate(
    (script) =>
      new Promise((resolve) => {
        eval(script);
        const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Load More Rows');
        const grid = document.querySelector('[data-testid="data-grid"]');
        // HTMLTableElement.rows spans the header and every body block.
        const target = grid.rows.length + 100;
        const start = performance.now();
        button.click();
        window.__settle(start, () => grid.rows.length >= target, resolve);
      }),
    settle,
  );
}

/**
 * One key typed into the SQL editor: "work" from its keydown until React has handled the input
 * event (synchronously, at the root) and the browser has styled and laid out the result; "to
 * frame" until the frame after it.
 */
async function timeKeystroke(page) {
  await page.evaluate(() => {
    const editor = document.querySelector('textarea[aria-label="SQL editor"]');
    editor.focus();
    window.__keyTime = new Promise((resolve) => {
      let start = 0;
      editor.addEventListener('keydown', () => (start = performance.now()), { capture: true, once: true });
      // Bubbling on the document runs after React's listener on its root container.
      document.addEventListener(
        'input',
        () => {
          document.body.getBoundingClientRect();
          const work = performance.now() - start;
          requestAnimationFrame(() => setTimeout(() => resolve({ work, frame: performance.now() - start }), 0));
        },
        { once: true },
      );
    });
  });
  await page.keyboard.press(' ');
  const ms = await page.evaluate(() => window.__keyTime);
  await page.keyboard.press('Backspace');
  await page.waitForTimeout(50);
  return ms;
}

async function main() {
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    const file = join(host.home, 'grid.db');
    seedSqlite(
      file,
      `CREATE TABLE grid_rows (id INTEGER PRIMARY KEY, label TEXT, amount REAL, flag INTEGER, note TEXT, created TEXT, code TEXT, extra TEXT);
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10500)
       INSERT INTO grid_rows SELECT i, 'row ' || i, i * 1.5, i % 2, CASE WHEN i % 3 = 0 THEN NULL ELSE 'note ' || i END,
         '2024-01-' || (1 + i % 28), printf('C%05d', i), substr('lorem ipsum dolor sit amet ', 1 + i % 20) FROM n;`,
    );
    const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    await saveAndConnect(page, host, {
      name: 'grid', db_type: 'sqlite', host: '', port: 0, database: file, user: '', password: '', ssl_mode: 'disable',
    });
    await openSeededTable(page, 'sqlite', 'grid_rows');
    await waitForGridRows(page, 100);

    const results = [];
    let loaded = 100;
    // Scoped to the footer: a page-wide role query weighs every row's "Delete row" button.
    const loadMore = page.getByTestId('result-footer').getByRole('button', { name: 'Load More Rows' });
    for (const mark of MARKS) {
      while (loaded < mark) {
        await loadMore.click();
        loaded += 100;
        await waitForGridRows(page, loaded, 60000);
      }
      const keys = [];
      for (let i = 0; i < SAMPLES; i++) keys.push(await timeKeystroke(page));
      const key = { work: median(keys.map((k) => k.work)), frame: median(keys.map((k) => k.frame)) };
      // Each sampled append adds 100 rows to the count being measured (10,000 → 10,300).
      const appends = [];
      for (let i = 0; i < APPEND_SAMPLES; i++) {
        appends.push(await timeAppend(page));
        loaded += 100;
        await waitForGridRows(page, loaded, 60000);
      }
      const append = { work: median(appends.map((a) => a.work)), frame: median(appends.map((a) => a.frame)) };
      results.push({ rows: mark, append, key });
    }

    const peer = results[0].append.work;
    const f = (ms, width) => ms.toFixed(1).padStart(width);
    console.log('             append of 100 rows, median of 3 (ms)   keystroke, median of 5 (ms)');
    console.log('  rows    work   ÷ at 100   to frame       work   to frame');
    for (const r of results) {
      console.log(
        `${String(r.rows).padStart(6)}  ${f(r.append.work, 6)}  ${(r.append.work / peer).toFixed(2).padStart(9)}  ${f(r.append.frame, 9)}` +
          `     ${f(r.key.work, 6)}  ${f(r.key.frame, 9)}`,
      );
    }
    const last = results[results.length - 1];
    console.log(
      `goals at 10,000 rows: append <= ${APPEND_GOAL_MS} ms (${last.append.frame <= APPEND_GOAL_MS ? 'met' : 'missed'}, to frame), ` +
        `keystroke <= ${KEY_GOAL_MS} ms (${last.key.frame <= KEY_GOAL_MS ? 'met' : 'missed'}, to frame)`,
    );
  } finally {
    await browser.close();
    await host.stop();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
