import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { calls, coreCall, launchBrowser, recordCallsScript, startHost, waitForAnswer } from '../lib/harness.js';

const getLogsCalls = async (page) => (await calls(page)).filter((c) => c.cmd === 'get_logs');
// The page's clock is the test's: a poll interval passes when the test says so, and not otherwise.
const POLL_MS = 2000;

describe('logs view', () => {
  let browser;
  let host;
  let context;
  let page;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  // Each test has a host and a page of its own, on a clock of its own.
  beforeEach(async () => {
    host = await startHost();
    context = await browser.newContext();
    page = await context.newPage();
    await page.clock.install();
    await page.addInitScript(recordCallsScript);
    await page.goto(host.url);
    await waitForAnswer(page, 'list_connections');
    // From here on the page's time moves only when a test runs the clock.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  });
  afterEach(async () => {
    await context?.close();
    await host?.stop();
  });

  /** Shows the Logs view and waits for its first fetch to be answered. */
  async function showLogs() {
    await page.getByRole('button', { name: 'Logs' }).click();
    await waitForAnswer(page, 'get_logs');
  }

  test('polls every 2000 ms only while shown and fetches at once on entering', async () => {
    // Not shown: no polling at all.
    await page.clock.runFor(POLL_MS + 500);
    assert.equal((await getLogsCalls(page)).length, 0);

    const entered = await page.evaluate(() => performance.now());
    await page.getByRole('button', { name: 'Logs' }).click();
    await page.waitForFunction(() => window.__e2eCalls.filter((c) => c.cmd === 'get_logs').length === 1, null, { timeout: 5000 });
    // Polls at 0, 2000 and 4000 ms; the next one would come at 6000 ms.
    await page.clock.runFor(2 * POLL_MS + 1000);
    const shown = await getLogsCalls(page);
    assert.equal(shown.length, 3, `polls while shown: ${shown.map((c) => Math.round(c.sentAt - entered)).join(', ')}`);
    assert.equal(shown[0].sentAt, entered, 'the first fetch is immediate');
    for (let i = 1; i < shown.length; i++) assert.equal(shown[i].sentAt - shown[i - 1].sentAt, POLL_MS);

    // Leaving stops the timer.
    await page.getByRole('button', { name: 'Query' }).click();
    await page.clock.runFor(2 * POLL_MS + 500);
    assert.equal((await getLogsCalls(page)).length, 3);

    // Returning fetches at once.
    await page.getByRole('button', { name: 'Logs' }).click();
    await page.waitForFunction(() => window.__e2eCalls.filter((c) => c.cmd === 'get_logs').length === 4, null, {
      timeout: 1000,
    });
  });

  test('an empty log shows the empty state, 0/200 and a disabled Clear', async () => {
    await showLogs();
    await coreCall(page, host, 'clear_logs');
    await page.clock.runFor(POLL_MS);
    await page.getByText('No logs yet').waitFor({ timeout: 3000 });
    await page.getByText('Activity will appear here').waitFor();
    assert.equal(await page.getByTestId('logs-count').textContent(), '0/200');
    assert.equal(await page.getByRole('button', { name: 'Clear' }).isDisabled(), true);
  });

  test("shows the core's entries, classified, and Clear empties them", async () => {
    await coreCall(page, host, 'clear_logs');
    await showLogs();
    // Saving a connection writes two entries in the core's activity log.
    await coreCall(page, host, 'save_connection', {
      payload: {
        name: 'logged',
        db_type: 'sqlite',
        host: '',
        port: 0,
        database: join(host.home, 'logged.db'),
        user: '',
        password: '',
        ssl_mode: 'disable',
      },
    });
    const entries = await coreCall(page, host, 'get_logs');
    assert.ok(entries.length >= 2, `core entries: ${JSON.stringify(entries)}`);

    const lines = page.locator('.log-line');
    await page.clock.runFor(POLL_MS);
    await page.waitForFunction((n) => document.querySelectorAll('.log-line').length === n, entries.length, {
      timeout: 3000,
    });
    assert.equal(await page.getByTestId('logs-count').textContent(), `${entries.length}/200`);
    for (let i = 0; i < entries.length; i++) {
      const stamp = /^\[([^\]]+)\]\s*(.*)$/.exec(entries[i]);
      const text = await lines.nth(i).textContent();
      assert.equal(text, stamp ? stamp[1] + stamp[2] : entries[i]);
    }
    const saved = lines.filter({ hasText: 'Connection saved successfully' });
    assert.equal(await saved.getAttribute('data-kind'), 'success');
    const saving = lines.filter({ hasText: 'Saving connection: logged' });
    assert.equal(await saving.getAttribute('data-kind'), 'info');

    await page.getByRole('button', { name: 'Clear' }).click();
    await page.getByText('No logs yet').waitFor({ timeout: 1000 });
    assert.equal(await page.getByTestId('logs-count').textContent(), '0/200');
    assert.deepEqual(await coreCall(page, host, 'get_logs'), []);
    // Later polls keep showing the cleared log.
    const polled = (await getLogsCalls(page)).length;
    await page.clock.runFor(POLL_MS);
    await page.waitForFunction(
      (n) => window.__e2eCalls.filter((c) => c.cmd === 'get_logs' && c.answeredAt !== undefined).length > n,
      polled,
      { timeout: 5000 },
    );
    assert.equal(await lines.count(), 0);
  });

  test('the view follows new entries only while it is at the end', async () => {
    await showLogs();
    const save = async (name) =>
      coreCall(page, host, 'save_connection', {
        payload: { name, db_type: 'sqlite', host: '', port: 0, database: join(host.home, `${name}.db`), user: '', password: '', ssl_mode: 'disable' },
      });
    const body = page.getByTestId('logs-panel').locator('.overflow-auto');
    const scrollTop = () => body.evaluate((el) => el.scrollTop);
    const waitAtEnd = () =>
      page.waitForFunction(
        () => {
          const el = document.querySelector('[data-testid="logs-panel"] .overflow-auto');
          return el.scrollHeight > el.clientHeight + 100 && el.scrollTop + el.clientHeight >= el.scrollHeight - 40;
        },
        null,
        { timeout: 5000 },
      );
    const poll = async (lines) => {
      await page.clock.runFor(POLL_MS);
      await page.waitForFunction((n) => document.querySelectorAll('.log-line').length >= n, lines, { timeout: 5000 });
    };
    // Enough entries to overflow the view: every save writes two.
    for (let i = 0; i < 25; i++) await save(`c${i}`);
    await poll(50);
    await waitAtEnd();

    // Scrolled up, polls with nothing new leave the view where the reader put it.
    await body.evaluate((el) => {
      el.scrollTop = 0;
    });
    for (let i = 0; i < 3; i++) {
      const answered = (await getLogsCalls(page)).filter((c) => c.answeredAt !== undefined).length;
      await page.clock.runFor(POLL_MS);
      await page.waitForFunction(
        (n) => window.__e2eCalls.filter((c) => c.cmd === 'get_logs' && c.answeredAt !== undefined).length > n,
        answered,
        { timeout: 5000 },
      );
      // Let the answer render (the page's frames follow the test's clock).
      await page.clock.runFor(100);
      assert.equal(await scrollTop(), 0);
    }
    // New entries while scrolled up do not move it either.
    const count = await page.locator('.log-line').count();
    await save('while-reading');
    await poll(count + 2);
    assert.equal(await scrollTop(), 0);

    // Back at the end, new entries are followed; an entry of several lines keeps its time.
    await body.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await coreCall(page, host, 'run_query', { connectionId: 'no-such-connection', sql: 'SELECT 1,\n  2', queryToken: 't', limit: 1, offset: 0 }).catch(
      () => undefined,
    );
    await poll(count + 3);
    await waitAtEnd();
    const multi = page.locator('.log-line').filter({ hasText: 'SELECT 1,' }).last();
    const [stamp, message] = await multi.locator('span').allTextContents();
    assert.match(stamp, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    assert.match(message, /SELECT 1,\n {2}2/);
  });
});
