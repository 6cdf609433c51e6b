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

  test('each poll brings the newest entry back into view', async () => {
    await showLogs();
    // Enough entries to overflow the view: every save writes two.
    for (let i = 0; i < 25; i++) {
      await coreCall(page, host, 'save_connection', {
        payload: { name: `c${i}`, db_type: 'sqlite', host: '', port: 0, database: join(host.home, `c${i}.db`), user: '', password: '', ssl_mode: 'disable' },
      });
    }
    const body = page.getByTestId('logs-panel').locator('.overflow-auto');
    await page.clock.runFor(POLL_MS);
    await page.waitForFunction(() => document.querySelectorAll('.log-line').length >= 50, null, { timeout: 5000 });
    const atBottom = () =>
      body.evaluate((el) => el.scrollHeight > el.clientHeight + 100 && el.scrollTop + el.clientHeight >= el.scrollHeight - 40);
    await page.waitForFunction(
      () => {
        const el = document.querySelector('[data-testid="logs-panel"] .overflow-auto');
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 40;
      },
      null,
      { timeout: 5000 },
    );
    assert.equal(await atBottom(), true);
    await body.evaluate((el) => {
      el.scrollTop = 0;
    });
    assert.equal(await atBottom(), false);
    await page.clock.runFor(POLL_MS);
    await page.waitForFunction(
      () => {
        const el = document.querySelector('[data-testid="logs-panel"] .overflow-auto');
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 40;
      },
      null,
      { timeout: 4000 },
    );
  });
});
