import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { calls, coreCall, launchBrowser, recordCallsScript, startHost, waitForAnswer } from '../lib/harness.js';
import { connectTo } from '../lib/ui.js';

describe('failed connect', () => {
  let host;
  let browser;
  let page;
  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await page.addInitScript(recordCallsScript);
    await page.goto(host.url);
    await coreCall(page, host, 'save_connection', {
      payload: {
        name: 'missing',
        db_type: 'sqlite',
        host: '',
        port: 0,
        database: join(host.home, 'no-such-dir', 'x.db'),
        user: '',
        password: '',
        ssl_mode: 'disable',
      },
    });
    await page.reload();
    await waitForAnswer(page, 'list_connections');
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("shows the core's refusal in the error banner and stays disconnected", async () => {
    await connectTo(page, 'missing');
    await waitForAnswer(page, 'connect');
    const [answer] = (await calls(page)).filter((c) => c.cmd === 'connect');
    assert.equal(answer.ok, true, 'connect answers (with ok false inside) rather than failing the call');
    assert.equal(answer.value.ok, false);
    assert.equal(answer.value.error, 'SQLite connection failed: unable to open database file');
    const banner = page.getByTestId('error-banner');
    await banner.waitFor({ timeout: 5000 });
    // The core's text as it is, no prefix of the page's own.
    assert.equal(await banner.textContent(), answer.value.error);
    await page.getByTestId('header-connection').getByText('Not connected').waitFor();

    await page.getByRole('button', { name: 'Dismiss error' }).click();
    assert.equal(await banner.count(), 0);
  });
});
