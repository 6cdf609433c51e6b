// The filter builder and the runs it starts, for tests that check which rows a page-built
// statement selects on the real engines.
import { calls } from './harness.js';
import { gridRows } from './seed_query.js';

/**
 * An init script (add it before saveAndConnect's) that keeps the first column of every
 * run_query answer, in the order the runs were sent: window.__e2eRunFirstColumns.
 */
export const recordRunAnswersScript = () => {
  const runs = [];
  window.__e2eRunFirstColumns = runs;
  const Base = window.WebSocket;
  class RunAnswers extends Base {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (ev) => {
        try {
          const m = JSON.parse(ev.data);
          const run = runs.find((r) => r.id === m.id && r.socket === this);
          if (run) run.column = m.ok ? m.value.rows.map((row) => row[0]) : null;
        } catch {}
      });
    }
    send(data) {
      try {
        const m = JSON.parse(data);
        if (m.cmd === 'run_query') runs.push({ id: m.id, socket: this, column: undefined });
      } catch {}
      return super.send(data);
    }
  }
  window.WebSocket = RunAnswers;
};

/** The first column of the last run_query answer, as it came (null after a failure). */
export async function lastRunColumn(page) {
  return page.evaluate(() => {
    const runs = window.__e2eRunFirstColumns || [];
    return runs.length ? runs[runs.length - 1].column : undefined;
  });
}

/** The first column of the last run_query answer, as numbers in ascending order (null after a failure). */
export async function lastRunIds(page) {
  const column = await lastRunColumn(page);
  return column === null || column === undefined ? column : column.map(Number).sort((a, b) => a - b);
}

/** The run_query calls the page sent so far, with their answers. */
export async function runQueries(page) {
  return (await calls(page)).filter((c) => c.cmd === 'run_query');
}

/**
 * Waits until the page sent more than `before` run_query calls and the last one is answered;
 * returns that call ({args, ok, error}).
 */
export async function waitForRunAfter(page, before, timeout = 15000) {
  await page.waitForFunction(
    (n) => {
      const runs = (window.__e2eCalls || []).filter((c) => c.cmd === 'run_query');
      return runs.length > n && runs[runs.length - 1].answeredAt !== undefined;
    },
    before,
    { timeout },
  );
  const runs = await runQueries(page);
  return runs[runs.length - 1];
}

/** Opens the filter builder with one condition, unless it shows one already. */
export async function openBuilderWithOneCondition(page) {
  const builder = page.getByTestId('filter-builder');
  if ((await builder.count()) === 0) await page.getByTitle('Toggle filter builder').click();
  await builder.waitFor();
  if ((await builder.getByTestId('filter-condition').count()) === 0) {
    await builder.getByRole('button', { name: 'Add Condition' }).click();
  }
  return builder;
}

/**
 * Sets the builder's first condition to `column`, `operator` and the values given, applies it and
 * returns the run it started.
 */
export async function applyCondition(page, { column, operator, value, value2 }) {
  const builder = await openBuilderWithOneCondition(page);
  const condition = builder.getByTestId('filter-condition').nth(0);
  await condition.getByLabel('Column').selectOption(column);
  await condition.getByLabel('Operator').selectOption(operator);
  if (value !== undefined) await condition.getByLabel('Value', { exact: true }).fill(value);
  if (value2 !== undefined) await condition.getByLabel('Second value').fill(value2);
  const before = (await runQueries(page)).length;
  await builder.getByRole('button', { name: 'Apply All' }).click();
  return waitForRunAfter(page, before);
}

/** The first column of every grid row as a number, ascending. */
export async function gridIds(page) {
  return (await gridRows(page)).map((r) => Number(r[0])).sort((a, b) => a - b);
}

/**
 * The grid's ids (first column, ascending) once they equal `expected`, or as they stand after
 * `timeout` ms (for the test's assertion to report).
 */
export async function settledGridIds(page, expected, timeout = 5000) {
  try {
    await page.waitForFunction(
      (want) => {
        const t = document.querySelector('[data-testid="data-grid"]');
        if (!t) return false;
        const ids = Array.from(t.querySelectorAll('tbody > tr'), (tr) => {
          const cell = Array.from(tr.cells).find((td) => !td.hasAttribute('data-aux'));
          return Number(cell?.textContent);
        }).sort((a, b) => a - b);
        return JSON.stringify(ids) === JSON.stringify(want);
      },
      expected,
      { timeout },
    );
  } catch {
    // Fall through: the caller's assertion shows what the grid holds.
  }
  return gridIds(page);
}
