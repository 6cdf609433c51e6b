// The page while the keyring that holds the password key is locked: the connection list says so
// (not "No connections yet"), a save's refusal shows inside the form, and once the keyring is
// unlocked a retry lists the saved connections without a restart. The key sits in a keyring
// collection of this test's own (tests/keyring), so locking it leaves every other test's alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { coreCall, launchBrowser, recordCallsScript, repoRoot, startHost, waitForAnswer } from '../lib/harness.js';
import { connectionCard, connectionForm, fillConnectionForm, sidebar } from '../lib/ui.js';

const tool = process.env.TESSIVA_TEST_KEYRING || join(repoRoot, 'build/tests/keyring/tessiva-test-keyring');
const MASTER = 'e2e-own-collection-pw';
const LOCKED = /^The keyring is locked: /;

const missing = process.env.DBUS_SESSION_BUS_ADDRESS ? null : 'DBUS_SESSION_BUS_ADDRESS unset: start scripts/test-servers';
if (missing && process.env.CI === 'true') throw new Error(missing);

function keyring(args, input = '') {
  return execFileSync(tool, args, { input, encoding: 'utf8' }).trim();
}

describe('a locked keyring', { skip: missing ?? false }, () => {
  let host;
  let browser;
  let page;
  let collection;
  let file;

  before(async () => {
    assert.ok(existsSync(tool), `${tool} not built (ninja -C build tessiva-test-keyring)`);
    collection = keyring(['create', `tessiva e2e locked keyring ${process.pid}`], MASTER);
    host = await startHost();
    const dataDir = join(host.home, '.local/share', 'app.tessiva.desktop');
    file = join(dataDir, 'connections.json');
    keyring(['store-key', collection, dataDir], randomBytes(32).toString('base64'));
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    await page.addInitScript(recordCallsScript);
    await page.goto(host.url);
    await waitForAnswer(page, 'list_connections');
    for (const name of ['Alpha', 'Beta']) {
      await coreCall(page, host, 'save_connection', {
        payload: { name, db_type: 'sqlite', host: '', port: 0, database: join(host.home, `${name}.db`), user: '', password: '', ssl_mode: 'disable' },
      });
    }
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    if (collection) {
      if (keyring(['locked', collection]) === 'true') keyring(['unlock', collection], MASTER);
      keyring(['delete', collection]);
    }
  });

  test('the list and the form say so, and a retry after unlocking lists the connections', async () => {
    const before = readFileSync(file);
    keyring(['lock', collection]);
    await page.reload();
    await waitForAnswer(page, 'list_connections');

    const listError = sidebar(page).getByTestId('list-error');
    await listError.waitFor();
    assert.match((await listError.textContent()).trim(), LOCKED);
    assert.equal(await sidebar(page).getByText('No connections yet').count(), 0);
    assert.equal(await page.getByTestId('saved-count').textContent(), 'Not loaded');

    await sidebar(page).getByRole('button', { name: 'New Connection', exact: true }).click();
    const form = connectionForm(page);
    await fillConnectionForm(page, { type: 'sqlite', name: 'Gamma', database: join(host.home, 'gamma.db') });
    await form.getByRole('button', { name: 'Save Connection', exact: true }).click();
    const saveError = form.getByTestId('save-error');
    await saveError.waitFor();
    assert.match((await saveError.textContent()).trim(), /^Save error: The keyring is locked: /);
    assert.equal(await form.getByLabel('Connection Name').inputValue(), 'Gamma', 'the form stays open with what was typed');
    assert.deepEqual(readFileSync(file), before, 'connections.json is left as it was');

    keyring(['unlock', collection], MASTER);
    await form.getByRole('button', { name: 'Cancel', exact: true }).click();
    await sidebar(page).getByRole('button', { name: 'Retry', exact: true }).click();
    await connectionCard(page, 'Alpha').waitFor();
    await connectionCard(page, 'Beta').waitFor();
    assert.equal(await listError.count(), 0);
    assert.equal(await page.getByTestId('saved-count').textContent(), '2 saved');

    // The same save goes through now that the keyring is open.
    await sidebar(page).getByRole('button', { name: 'New Connection', exact: true }).click();
    await fillConnectionForm(page, { type: 'sqlite', name: 'Gamma', database: join(host.home, 'gamma.db') });
    await form.getByRole('button', { name: 'Save Connection', exact: true }).click();
    await form.waitFor({ state: 'detached' });
    await connectionCard(page, 'Gamma').waitFor();
    assert.equal(await page.getByTestId('saved-count').textContent(), '3 saved');
  });
});
