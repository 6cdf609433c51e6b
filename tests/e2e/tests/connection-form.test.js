import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { myExec, pgExec } from '../lib/seed_query.js';
import { calls, launchBrowser, recordCallsScript, startHost, waitForAnswer } from '../lib/harness.js';
import {
  connectionCard,
  connectionForm,
  connectTo,
  fillConnectionForm,
  schemaGroups,
  sidebar,
  testResultText,
  waitConnected,
} from '../lib/ui.js';
import { useOwnDatabases } from '../lib/databases.js';

useOwnDatabases(import.meta.url);

const SERVER_VARS = [
  'TESSIVA_PG_HOST',
  'TESSIVA_PG_PORT',
  'TESSIVA_PG_USER',
  'TESSIVA_PG_PASSWORD',
  'TESSIVA_PG_DB',
  'TESSIVA_MY_HOST',
  'TESSIVA_MY_PORT',
  'TESSIVA_MY_USER',
  'TESSIVA_MY_PASSWORD',
  'TESSIVA_MY_DB',
  'DBUS_SESSION_BUS_ADDRESS',
];
const missing = SERVER_VARS.filter((v) => !process.env[v]);
if (missing.length > 0 && process.env.CI === 'true') {
  throw new Error(`test servers not set up (missing ${missing.join(', ')}): run eval "$(scripts/test-servers start)"`);
}
const skip = missing.length > 0 ? `test servers not set up (missing ${missing.join(', ')})` : false;
const env = process.env;

// Objects of our own in the shared PostgreSQL database, so that the tree has a "public" table
// and a second schema whatever else is there.
const PG_SCHEMA = 'e2e_connection_form_zone';
const psql = pgExec;

// A table of our own in the MariaDB database, so that its group shows whatever else is there.
const mariadb = myExec;

const formValues = (page) =>
  connectionForm(page).evaluate((form) => {
    const byLabel = {};
    for (const label of form.querySelectorAll('label[for]')) {
      const control = form.querySelector(`#${CSS.escape(label.htmlFor)}`);
      if (control) byLabel[label.textContent.trim()] = control.value;
    }
    return byLabel;
  });

describe('connection form against the real servers', { skip }, () => {
  let host;
  let browser;
  let context;
  let page;
  before(async () => {
    psql(
      `CREATE TABLE IF NOT EXISTS public.e2e_connection_form_things (id integer);
       CREATE SCHEMA IF NOT EXISTS ${PG_SCHEMA};
       CREATE TABLE IF NOT EXISTS ${PG_SCHEMA}.spots (id integer);`,
    );
    mariadb('CREATE TABLE IF NOT EXISTS e2e_connection_form_maria (id integer)');
    host = await startHost();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
    page = await context.newPage();
    await page.addInitScript(recordCallsScript);
    await page.goto(host.url);
    await waitForAnswer(page, 'list_connections');
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    if (!skip) {
      psql(`DROP SCHEMA IF EXISTS ${PG_SCHEMA} CASCADE; DROP TABLE IF EXISTS public.e2e_connection_form_things;`);
      mariadb('DROP TABLE IF EXISTS e2e_connection_form_maria');
    }
  });

  const openNewForm = async () => {
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    await connectionForm(page).getByRole('heading', { name: 'New Connection' }).waitFor();
  };
  const cancelForm = async () => {
    await connectionForm(page).getByRole('button', { name: 'Cancel' }).click();
    await connectionForm(page).waitFor({ state: 'detached' });
  };
  const saveForm = async () => {
    await connectionForm(page).getByRole('button', { name: 'Save Connection' }).click();
    await connectionForm(page).waitFor({ state: 'detached', timeout: 10000 });
  };
  const disconnect = async () => {
    await sidebar(page).getByRole('button', { name: 'Disconnect' }).click();
    await page.locator('[data-testid="sidebar"][data-view="connections"]').waitFor({ timeout: 10000 });
  };
  const lastCall = async (cmd) => (await calls(page)).filter((c) => c.cmd === cmd).at(-1);

  test('a new form starts from the defaults and the engine switch moves the default port', async () => {
    await openNewForm();
    const form = connectionForm(page);
    await form.getByText('Add a new PostgreSQL database connection').waitFor();
    assert.deepEqual(await formValues(page), {
      'Database Type': 'postgres',
      'Connection Name': '',
      Host: 'localhost',
      Port: '5432',
      Database: 'postgres',
      Username: 'postgres',
      Password: '',
      'SSL Mode': 'disable',
    });
    assert.equal(await form.getByLabel('Password').getAttribute('placeholder'), 'Enter password');

    await fillConnectionForm(page, { type: 'mysql' });
    assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '3306');
    assert.equal(await form.getByLabel('Username').getAttribute('placeholder'), 'root');
    await fillConnectionForm(page, { type: 'postgres' });
    assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '5432');
    // A port typed by hand stays.
    await fillConnectionForm(page, { port: 6000, ssl: 'require' });
    await fillConnectionForm(page, { type: 'mysql' });
    assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '6000');
    // SQLite turns TLS off; it stays off when coming back.
    await fillConnectionForm(page, { type: 'sqlite' });
    await fillConnectionForm(page, { type: 'postgres' });
    assert.equal(await form.getByLabel('SSL Mode').inputValue(), 'disable');
    assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '6000');
    await cancelForm();
  });

  test('the cross in the head and a click outside the dialog close it without saving', async () => {
    const saves = (await calls(page)).filter((c) => c.cmd === 'save_connection').length;
    await openNewForm();
    await fillConnectionForm(page, { name: 'dropped' });
    await connectionForm(page).getByRole('button', { name: 'Close' }).click();
    await connectionForm(page).waitFor({ state: 'detached' });
    await openNewForm();
    assert.equal(await connectionForm(page).getByLabel('Connection Name').inputValue(), '', 'what was typed is dropped');
    await page.mouse.click(5, 5);
    await connectionForm(page).waitFor({ state: 'detached' });
    assert.equal((await calls(page)).filter((c) => c.cmd === 'save_connection').length, saves);
  });

  test('a new PostgreSQL connection is not tested without a password', async () => {
    await openNewForm();
    await connectionForm(page).getByRole('button', { name: 'Test Connection' }).click();
    assert.equal(await testResultText(page), 'Password is required');
    assert.equal(await lastCall('test_connection'), undefined);
    await cancelForm();
  });

  test('a PostgreSQL connection typed in tests as "Connected! PostgreSQL 15.x" and is saved and listed', async () => {
    await openNewForm();
    await fillConnectionForm(page, {
      name: 'pg typed',
      host: env.TESSIVA_PG_HOST,
      port: env.TESSIVA_PG_PORT,
      database: env.TESSIVA_PG_DB,
      user: env.TESSIVA_PG_USER,
      password: env.TESSIVA_PG_PASSWORD,
      ssl: 'require',
    });
    const form = connectionForm(page);
    await form.getByRole('button', { name: 'Test Connection' }).click();
    assert.match(await testResultText(page), /^Connected! PostgreSQL 15\.\d+$/);
    assert.equal(await form.getByTestId('test-result').getAttribute('data-ok'), 'true');
    const tested = await lastCall('test_connection');
    assert.deepEqual(tested.args, {
      config: {
        name: 'pg typed',
        db_type: 'postgres',
        host: env.TESSIVA_PG_HOST,
        port: Number(env.TESSIVA_PG_PORT),
        database: env.TESSIVA_PG_DB,
        user: env.TESSIVA_PG_USER,
        password: env.TESSIVA_PG_PASSWORD,
        ssl_mode: 'require',
      },
    });

    await saveForm();
    const saved = await lastCall('save_connection');
    assert.equal('id' in saved.args.payload, false);
    const card = connectionCard(page, 'pg typed');
    await card.waitFor();
    await card.getByText(`${env.TESSIVA_PG_HOST}:${env.TESSIVA_PG_PORT}`).waitFor();
    await card.getByText(env.TESSIVA_PG_DB, { exact: true }).waitFor();
  });

  test('an edited connection saved with an empty password keeps the saved one and connects', async () => {
    await connectionCard(page, 'pg typed').getByRole('button', { name: 'Edit' }).click();
    const form = connectionForm(page);
    await form.getByRole('heading', { name: 'Edit Connection' }).waitFor();
    await form.getByText('Update your database connection settings').waitFor();
    await form.getByText('Leave empty to keep current password').waitFor();
    assert.equal(await form.getByLabel('Password').getAttribute('placeholder'), '••••••••');
    assert.deepEqual(await formValues(page), {
      'Database Type': 'postgres',
      'Connection Name': 'pg typed',
      Host: env.TESSIVA_PG_HOST,
      Port: env.TESSIVA_PG_PORT,
      Database: env.TESSIVA_PG_DB,
      Username: env.TESSIVA_PG_USER,
      Password: '',
      'SSL Mode': 'require',
    });

    // An edited connection may be tested without a password: the empty one is what is tried.
    await form.getByRole('button', { name: 'Test Connection' }).click();
    await waitForAnswer(page, 'test_connection', 2, 20000);
    const tested = await lastCall('test_connection');
    assert.equal(tested.args.config.password, '');
    assert.equal('id' in tested.args.config, false);
    assert.equal(await form.getByTestId('test-result').getAttribute('data-ok'), 'false');

    await fillConnectionForm(page, { name: 'pg edited' });
    await saveForm();
    const saved = await lastCall('save_connection');
    assert.equal(saved.args.payload.password, '');
    assert.equal(typeof saved.args.payload.id, 'string');
    await connectionCard(page, 'pg edited').waitFor();
    assert.equal(await connectionCard(page, 'pg typed').count(), 0);

    await connectTo(page, 'pg edited');
    await waitConnected(page, 'pg edited');
    await page.getByTestId('server-version').getByText(/^PostgreSQL 15\.\d+$/).waitFor();
    await sidebar(page).locator('[data-schema-toggle="public"]').waitFor({ timeout: 15000 });
    const groups = await schemaGroups(page);
    assert.deepEqual(groups[0], { name: 'public', open: true });
    assert.deepEqual(
      groups.find((g) => g.name === PG_SCHEMA),
      { name: PG_SCHEMA, open: false },
    );
    await sidebar(page).locator('[data-table="public.e2e_connection_form_things"]').waitFor();
    await disconnect();
  });

  test('a mariadb URL is imported into the form, tested, saved and connected', async () => {
    await openNewForm();
    const form = connectionForm(page);
    const user = encodeURIComponent(env.TESSIVA_MY_USER);
    const password = encodeURIComponent(env.TESSIVA_MY_PASSWORD);
    const url = `mariadb://${user}:${password}@${env.TESSIVA_MY_HOST}:${env.TESSIVA_MY_PORT}/${env.TESSIVA_MY_DB}?name=maria%20imported&sslmode=require`;
    await form.getByLabel('Connection URL').fill(url);
    await form.getByRole('button', { name: 'Import', exact: true }).click();
    assert.equal(await testResultText(page), 'Connection details imported from URL');
    assert.equal(await form.getByLabel('Connection URL').inputValue(), '');
    assert.deepEqual(await formValues(page), {
      'Database Type': 'mysql',
      'Connection Name': 'maria imported',
      Host: env.TESSIVA_MY_HOST,
      Port: env.TESSIVA_MY_PORT,
      Database: env.TESSIVA_MY_DB,
      Username: env.TESSIVA_MY_USER,
      Password: env.TESSIVA_MY_PASSWORD,
      'SSL Mode': 'require',
    });

    await form.getByRole('button', { name: 'Test Connection' }).click();
    await form.getByTestId('test-result').and(page.locator('[data-ok="true"]')).waitFor({ timeout: 20000 });
    assert.match(await testResultText(page), /^Connected! \S*MariaDB/);

    await saveForm();
    await connectTo(page, 'maria imported');
    await waitConnected(page, 'maria imported');
    await sidebar(page).locator(`[data-schema-toggle="${env.TESSIVA_MY_DB}"]`).waitFor({ timeout: 15000 });
    await disconnect();
  });

  test('import problems show under the URL field and leave the fields alone', async () => {
    await openNewForm();
    const form = connectionForm(page);
    const before = await formValues(page);
    const urlError = form.getByTestId('url-error');
    await form.getByRole('button', { name: 'Import', exact: true }).click();
    assert.equal((await urlError.textContent()).trim(), 'Please enter a connection URL');
    for (const bad of ['postgresql://u:p@h:70000/d', 'postgresql://u%zz:p@h/d', 'sqlite://file.db', 'ftp://x']) {
      await form.getByLabel('Connection URL').fill(bad);
      assert.equal(await urlError.count(), 0, 'typing clears the error');
      await form.getByRole('button', { name: 'Import', exact: true }).click();
      assert.equal((await urlError.textContent()).trim(), 'Invalid PostgreSQL connection URL', bad);
    }
    assert.deepEqual(await formValues(page), before);
    await cancelForm();
  });

  test('Paste from clipboard puts the clipboard text into the URL field without importing', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
    await openNewForm();
    const form = connectionForm(page);
    await page.evaluate(() => navigator.clipboard.writeText('postgresql://a:b@pasted.example:7000/x'));
    await form.getByRole('button', { name: 'Paste from clipboard' }).click();
    await page.waitForFunction(
      () => document.querySelector('[aria-label="Connection URL"]').value === 'postgresql://a:b@pasted.example:7000/x',
    );
    assert.equal(await form.getByLabel('Host', { exact: true }).inputValue(), 'localhost');
    await cancelForm();
  });

  test('Enter in the URL field saves the form; the core refuses a new connection without a password', async () => {
    await openNewForm();
    const form = connectionForm(page);
    const saves = (await calls(page)).filter((c) => c.cmd === 'save_connection').length;
    await fillConnectionForm(page, { name: 'no password' });
    await form.getByLabel('Connection URL').fill('postgresql://u:p@elsewhere/db');
    await form.getByLabel('Connection URL').press('Enter');
    await waitForAnswer(page, 'save_connection', saves + 1);
    assert.equal((await lastCall('save_connection')).args.payload.host, 'localhost', 'nothing was imported');
    // The refusal shows inside the open form, not in the banner behind it.
    const saveError = form.getByTestId('save-error');
    await saveError.waitFor();
    assert.match((await saveError.textContent()).trim(), /^Save error: Password is required/);
    assert.equal(await page.getByTestId('error-banner').count(), 0);
    // The form stays open with what was typed.
    assert.equal(await form.getByLabel('Connection Name').inputValue(), 'no password');
    await cancelForm();
  });

  test('a required field left empty stops the save at that field', async () => {
    await openNewForm();
    const saves = (await calls(page)).filter((c) => c.cmd === 'save_connection').length;
    await connectionForm(page).getByRole('button', { name: 'Save Connection' }).click();
    assert.equal(await connectionForm(page).getByLabel('Connection Name').evaluate((e) => e.validity.valueMissing), true);
    await page.waitForTimeout(300);
    assert.equal((await calls(page)).filter((c) => c.cmd === 'save_connection').length, saves);
    await cancelForm();
  });

  test('a wrong password shows the refusal in the banner and the progress ends in red', async () => {
    await openNewForm();
    await fillConnectionForm(page, {
      name: 'pg wrong',
      host: env.TESSIVA_PG_HOST,
      port: env.TESSIVA_PG_PORT,
      database: env.TESSIVA_PG_DB,
      user: env.TESSIVA_PG_USER,
      password: 'definitely-not-the-password',
      ssl: 'require',
    });
    await saveForm();
    await connectTo(page, 'pg wrong');
    const block = page.getByTestId('connection-progress');
    await block.and(page.locator('[data-phase="error"]')).waitFor({ timeout: 15000 });
    const bar = page.getByTestId('connection-progress-bar');
    assert.equal(await bar.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(244, 63, 94)');
    const banner = page.getByTestId('error-banner');
    await banner.waitFor({ timeout: 15000 });
    const text = (await banner.textContent()).trim();
    assert.match(text, /password/i);
    assert.ok(!text.startsWith('Connection error: '), text);
    await block.waitFor({ state: 'detached', timeout: 3000 });
    assert.equal(await page.locator('[data-testid="sidebar"][data-view="connections"]').count(), 1);
  });
});
