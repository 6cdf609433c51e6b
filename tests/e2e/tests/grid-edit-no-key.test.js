// A grid whose rows do not hold the table's key column cannot name the row to change: an
// update or a delete there is refused in the page, before anything is sent to the core.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { rmSync } from 'node:fs';
import { calls, launchBrowser, seedSqlite, startHost, tempDir } from '../lib/harness.js';
import { connectionPayload, saveAndConnect, waitForGridRows, waitForQueriesSettled } from '../lib/seed_query.js';
import { openTableFromSidebar } from '../lib/ui.js';

const editor = (page) => page.getByRole('textbox', { name: 'SQL editor' });
const grid = (page) => page.getByTestId('data-grid');
const dataCell = (row, column) => row.locator('td:not([data-aux])').nth(column);
const NO_KEY = 'The result has no column "id" to find the row by.';

describe('grid edits without the key column on SQLite', () => {
  let dir;
  let host;
  let browser;
  let page;

  before(async () => {
    dir = tempDir('page-edit-no-key-');
    const file = join(dir, 'page_edit_no_key.db');
    seedSqlite(
      file,
      `CREATE TABLE nk_users (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
       INSERT INTO nk_users VALUES (1, 'ann'), (2, 'bob');`,
    );
    host = await startHost();
    browser = await launchBrowser();
    page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, connectionPayload('sqlite', 'edit-no-key', file));
    await openTableFromSidebar(page, 'nk_users');
    await waitForGridRows(page, 2);
    await editor(page).fill('SELECT name FROM nk_users');
    await editor(page).press('Control+Enter');
    await waitForQueriesSettled(page);
    await page.getByTestId('data-grid').locator('thead th[title^="Sort by "]').first().waitFor();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const sentEdits = async () => (await calls(page)).filter((c) => c.cmd === 'update_row' || c.cmd === 'delete_row');

  test('an update is refused before it is sent', async () => {
    const row = grid(page).locator('tbody tr').first();
    await dataCell(row, 0).click();
    const cell = page.getByRole('textbox', { name: 'Cell value' });
    await cell.fill('amy');
    await cell.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Confirm Update' });
    await dialog.getByRole('button', { name: 'Update' }).click();
    await page.waitForFunction((text) => document.querySelector('[data-testid="error-banner"]')?.textContent?.includes(text), 'Update failed: ' + NO_KEY);
    assert.deepEqual(await sentEdits(page), []);
    await page.locator('.modal-overlay').click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: 'detached' });
    await cell.press('Escape');
  });

  test('a delete is refused before it is sent', async () => {
    const row = grid(page).locator('tbody tr').nth(1);
    await row.getByTitle('Delete row').click();
    await row.getByTitle('Confirm delete').click();
    await page.waitForFunction((text) => document.querySelector('[data-testid="error-banner"]')?.textContent?.includes(text), 'Delete failed: ' + NO_KEY);
    assert.deepEqual(await sentEdits(page), []);
  });
});
