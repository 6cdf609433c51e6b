import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { calls, coreCall, launchBrowser, recordCallsScript, seedSqlite, startHost, waitForAnswer } from '../lib/harness.js';
import {
  connectionCard,
  connectionForm,
  connectionRow,
  connectTo,
  fillConnectionForm,
  listedTables,
  openSchemaGroup,
  schemaGroup,
  schemaGroups,
  sidebar,
  tabStrip,
  tableButton,
  waitConnected,
} from '../lib/ui.js';

// Records, in page time, every "connection-progress" event the page receives and every moment
// the sidebar's progress block appears or goes.
const recordProgressScript = () => {
  window.__e2eProgress = [];
  window.__e2eBlock = [];
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (ev) => {
        try {
          const m = JSON.parse(ev.data);
          if (m && m.event === 'connection-progress') window.__e2eProgress.push({ ...m.payload, at: performance.now() });
        } catch {}
      });
    }
  };
  setInterval(() => {
    const block = document.querySelector('[data-testid="connection-progress"]');
    const present = block !== null;
    const last = window.__e2eBlock[window.__e2eBlock.length - 1];
    if (!last || last.present !== present) {
      window.__e2eBlock.push({ present, at: performance.now(), text: block ? block.textContent : null });
    }
  }, 5);
};

describe('sidebar against a seeded SQLite file', () => {
  let host;
  let browser;
  let page;
  let shopFile;
  before(async () => {
    host = await startHost();
    shopFile = join(host.home, 'shop.db');
    seedSqlite(
      shopFile,
      `CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);
       CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id));
       CREATE TABLE order_items (id INTEGER PRIMARY KEY, order_id INTEGER REFERENCES orders(id));
       INSERT INTO customers VALUES (1, 'Ada');`,
    );
    browser = await launchBrowser();
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    await page.addInitScript(recordCallsScript);
    await page.addInitScript(recordProgressScript);
    await page.goto(host.url);
    await waitForAnswer(page, 'list_connections');
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('without saved connections the list invites to create one', async () => {
    await sidebar(page).getByText('No connections yet').waitFor();
    await sidebar(page).getByText('Create one to get started').waitFor();
    assert.equal(await page.getByTestId('saved-count').textContent(), '0 saved');
  });

  test('an SQLite connection typed into the form is saved with port 0 and listed', async () => {
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    const form = connectionForm(page);
    await form.getByRole('heading', { name: 'New Connection' }).waitFor();
    await fillConnectionForm(page, { type: 'sqlite' });
    // The server fields go away for a file.
    for (const label of ['Host', 'Port', 'Username', 'Password', 'SSL Mode']) {
      assert.equal(await form.getByLabel(label, { exact: true }).count(), 0, label);
    }
    assert.equal(await form.getByLabel('Database File Path').getAttribute('placeholder'), '/path/to/database.sqlite');
    await fillConnectionForm(page, { name: 'shop', database: shopFile });
    await form.getByRole('button', { name: 'Save Connection' }).click();
    await connectionForm(page).waitFor({ state: 'detached' });

    const save = (await calls(page)).find((c) => c.cmd === 'save_connection');
    assert.deepEqual(save.args.payload, {
      name: 'shop',
      db_type: 'sqlite',
      host: 'localhost',
      port: 0,
      database: shopFile,
      user: 'postgres',
      password: '',
      ssl_mode: 'disable',
    });
    const card = connectionCard(page, 'shop');
    await card.waitFor();
    await card.getByText(shopFile).waitFor();
    assert.equal(await page.getByTestId('saved-count').textContent(), '1 saved');
  });

  test('the progress block follows the events and goes 1500 ms after "complete"', async () => {
    const [shop] = await coreCall(page, host, 'list_connections');
    // A connect from outside the page: its events reach the page while the list view shows.
    const answer = await coreCall(page, host, 'connect', { connectionId: shop.id });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await page.waitForFunction(
      () => {
        const b = window.__e2eBlock;
        return b.length >= 2 && b[b.length - 1].present === false && b[b.length - 2].present === true;
      },
      null,
      { timeout: 5000 },
    );
    const progress = await page.evaluate(() => window.__e2eProgress);
    const block = await page.evaluate(() => window.__e2eBlock);
    assert.deepEqual(
      progress.map((p) => [p.phase, p.percent]),
      [
        ['init', 10],
        ['connecting', 30],
        ['auth', 70],
        ['complete', 100],
      ],
    );
    const complete = progress[3];
    const shown = block[block.length - 2];
    const gone = block[block.length - 1];
    assert.ok(shown.at <= complete.at + 200, 'the block showed while the connection opened');
    const delay = gone.at - complete.at;
    assert.ok(delay >= 1450 && delay < 2100, `gone ${Math.round(delay)} ms after "complete"`);
    await coreCall(page, host, 'disconnect', { connectionId: shop.id });
  });

  test('the block shows the message and a full green bar at "complete"', async () => {
    const [shop] = await coreCall(page, host, 'list_connections');
    await coreCall(page, host, 'connect', { connectionId: shop.id });
    const block = page.getByTestId('connection-progress');
    await block.getByText('Connected!').waitFor({ timeout: 1400 });
    assert.equal(await block.getAttribute('data-phase'), 'complete');
    const bar = page.getByTestId('connection-progress-bar');
    assert.equal(await bar.evaluate((e) => e.style.width), '100%');
    assert.equal(await bar.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(16, 185, 129)');
    await block.waitFor({ state: 'detached', timeout: 3000 });
    await coreCall(page, host, 'disconnect', { connectionId: shop.id });
  });

  test('connecting shows the connected view with "main" closed, then its tables', async () => {
    await connectTo(page, 'shop');
    await waitConnected(page, 'shop');
    await schemaGroup(page, 'main').waitFor({ timeout: 10000 });
    assert.deepEqual(await schemaGroups(page), [{ name: 'main', open: false }]);
    assert.equal((await schemaGroup(page, 'main').getByTestId('schema-table-count').textContent()).trim(), '3');
    assert.deepEqual(await listedTables(page), []);
    await openSchemaGroup(page, 'main');
    assert.deepEqual(await listedTables(page), ['customers', 'order_items', 'orders']);

    // The saved-connection panel lists the open connection, and the gear hides and shows it.
    const row = connectionRow(page, 'shop');
    assert.equal(await row.getAttribute('data-active'), 'true');
    assert.equal(await row.locator('.status-dot.connected').count(), 1);
    await sidebar(page).getByRole('button', { name: 'Manage connections' }).click();
    assert.equal(await page.getByTestId('saved-connection-panel').count(), 0);
    await sidebar(page).getByRole('button', { name: 'Manage connections' }).click();
    await page.getByTestId('saved-connection-panel').waitFor();
  });

  test('a search in capitals matches lower-case names; a miss says so; the cross clears it', async () => {
    const search = sidebar(page).getByPlaceholder('Search tables...');
    await search.fill('ORDER');
    assert.deepEqual(await listedTables(page), ['order_items', 'orders']);
    await search.fill('   ');
    assert.deepEqual(await listedTables(page), ['customers', 'order_items', 'orders']);
    await search.fill('zzz');
    assert.deepEqual(await listedTables(page), []);
    assert.equal((await page.getByTestId('no-tables-match').textContent()).trim(), 'No tables match "zzz"');
    // The group stays, with its full count.
    assert.equal((await schemaGroup(page, 'main').getByTestId('schema-table-count').textContent()).trim(), '3');
    await sidebar(page).getByRole('button', { name: 'Clear search' }).click();
    assert.equal(await search.inputValue(), '');
    assert.equal(await sidebar(page).getByRole('button', { name: 'Clear search' }).count(), 0);
    assert.deepEqual(await listedTables(page), ['customers', 'order_items', 'orders']);
  });

  test('a table click selects it in the tree and opens a tab', async () => {
    await sidebar(page).getByPlaceholder('Search tables...').fill('Ord');
    await tableButton(page, 'orders').click();
    assert.deepEqual(await tabStrip(page), { captions: ['orders'], selected: 0 });
    assert.equal(await tableButton(page, 'orders').getAttribute('aria-pressed'), 'true');
    assert.equal(await tableButton(page, 'order_items').getAttribute('aria-pressed'), 'false');
    const run = (await calls(page)).find((c) => c.cmd === 'run_query');
    assert.equal(run?.args.sql, 'SELECT * FROM "orders"');
  });

  test('the open group, the search and the selection survive a disconnect and a reconnect', async () => {
    await sidebar(page).getByRole('button', { name: 'Disconnect' }).click();
    await page.locator('[data-testid="sidebar"][data-view="connections"]').waitFor({ timeout: 10000 });
    await connectTo(page, 'shop');
    await waitConnected(page, 'shop');
    await tableButton(page, 'orders').waitFor({ timeout: 10000 });
    assert.equal(await sidebar(page).getByPlaceholder('Search tables...').inputValue(), 'Ord');
    assert.deepEqual(await listedTables(page), ['order_items', 'orders']);
    assert.equal(await tableButton(page, 'orders').getAttribute('aria-pressed'), 'true');
    await sidebar(page).getByRole('button', { name: 'Clear search' }).click();
  });

  test('"Refresh schema" reloads the tree', async () => {
    const before = (await calls(page)).filter((c) => c.cmd === 'get_schema').length;
    await sidebar(page).getByRole('button', { name: 'Refresh schema' }).click();
    await waitForAnswer(page, 'get_schema', before + 1);
    assert.deepEqual(await listedTables(page), ['customers', 'order_items', 'orders']);
  });

  test('while a connect is under way the connection controls are disabled', async () => {
    // A loopback listener that accepts and never answers keeps a connect waiting for its time-out.
    const sockets = [];
    const silent = createServer((socket) => sockets.push(socket));
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    const waitRefused = async () => {
      await page.getByTestId('error-banner').waitFor({ timeout: 20000 });
      await page.getByRole('button', { name: 'Dismiss error' }).click();
    };
    try {
      // Connected view: a connection added from the panel's plus, then connected from its row.
      await sidebar(page).getByRole('button', { name: 'New connection', exact: true }).click();
      await fillConnectionForm(page, { name: 'silent', host: '127.0.0.1', port: silent.address().port, password: 'x' });
      await connectionForm(page).getByRole('button', { name: 'Save Connection' }).click();
      await connectionForm(page).waitFor({ state: 'detached' });
      const row = connectionRow(page, 'silent');
      await row.waitFor();
      assert.equal(await row.locator('.status-dot.disconnected').count(), 1);
      await row.click();
      const disconnectButton = sidebar(page).getByRole('button', { name: 'Disconnect' });
      await disconnectButton.and(page.locator(':disabled')).waitFor();
      assert.equal(await sidebar(page).getByRole('button', { name: 'Refresh schema' }).isDisabled(), true);
      await waitRefused();
      assert.equal(await disconnectButton.isEnabled(), true);
      assert.equal(await page.getByTestId('sidebar-connection-name').textContent(), 'shop');

      // Connection list view: every card control but the confirmation's cross waits too.
      await disconnectButton.click();
      await page.locator('[data-testid="sidebar"][data-view="connections"]').waitFor({ timeout: 10000 });
      await connectTo(page, 'silent');
      const card = connectionCard(page, 'silent');
      await page.getByTestId('connection-progress').waitFor();
      assert.equal(await sidebar(page).getByRole('button', { name: 'New Connection' }).isDisabled(), true);
      for (const name of ['Connect', 'Edit', 'Delete']) {
        assert.equal(await card.getByRole('button', { name, exact: true }).isDisabled(), true, name);
      }
      // The refusal ends the bar in red and gives the controls back.
      await page.locator('[data-testid="connection-progress"][data-phase="error"]').waitFor({ timeout: 20000 });
      const bar = page.getByTestId('connection-progress-bar');
      assert.equal(await bar.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(244, 63, 94)');
      await waitRefused();
      assert.equal(await card.getByRole('button', { name: 'Connect', exact: true }).isEnabled(), true);
      await page.getByTestId('connection-progress').waitFor({ state: 'detached', timeout: 3000 });
    } finally {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => silent.close(resolve));
    }
  });

  test('delete asks on one card at a time and removes the confirmed one', async () => {
    const other = join(host.home, 'other.db');
    seedSqlite(other, 'CREATE TABLE x (id INTEGER);');
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    await fillConnectionForm(page, { type: 'sqlite', name: 'other', database: other });
    await connectionForm(page).getByRole('button', { name: 'Save Connection' }).click();
    await connectionForm(page).waitFor({ state: 'detached' });
    await connectionCard(page, 'other').waitFor();
    assert.equal(await page.getByTestId('saved-count').textContent(), '3 saved');

    const shop = connectionCard(page, 'shop');
    const otherCard = connectionCard(page, 'other');
    const confirm = (card) => card.getByRole('button', { name: 'Confirm delete' });
    await shop.getByRole('button', { name: 'Delete', exact: true }).click();
    assert.equal(await confirm(shop).count(), 1);
    assert.equal(await shop.getByRole('button', { name: 'Delete', exact: true }).count(), 0);
    // A second card's trash moves the question there.
    await otherCard.getByRole('button', { name: 'Delete', exact: true }).click();
    assert.equal(await confirm(shop).count(), 0);
    assert.equal(await shop.getByRole('button', { name: 'Delete', exact: true }).count(), 1);
    assert.equal(await confirm(otherCard).count(), 1);
    // The cross takes the question back without deleting.
    await otherCard.getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.equal(await confirm(otherCard).count(), 0);
    assert.equal((await calls(page)).filter((c) => c.cmd === 'delete_connection').length, 0);

    await otherCard.getByRole('button', { name: 'Delete', exact: true }).click();
    await confirm(otherCard).click();
    await otherCard.waitFor({ state: 'detached', timeout: 10000 });
    const deletes = (await calls(page)).filter((c) => c.cmd === 'delete_connection');
    assert.equal(deletes.length, 1);
    const listed = await coreCall(page, host, 'list_connections');
    assert.deepEqual(
      listed.map((c) => c.name),
      ['shop', 'silent'],
    );
    assert.ok(!listed.some((c) => c.id === deletes[0].args.connectionId));
    assert.equal(await page.getByTestId('saved-count').textContent(), '2 saved');
  });
});
