// The page against a keyring whose default collection is locked, on a bus and gnome-keyring of
// this test's own (lib/own_keyring.js): a new installation makes no key and no file, and a key
// still in connections.json is not moved; both work once the keyring is unlocked and the list
// is retried.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createCipheriv, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, recordCallsScript, startHost, waitForAnswer } from '../lib/harness.js';
import { keyringOn, keyringTool, LOGIN, startOwnKeyring } from '../lib/own_keyring.js';
import { connectionCard, sidebar } from '../lib/ui.js';

const PASSWORD = 'own-login-pw';
const LOCKED = /^The keyring is locked: /;

// An entry as the store writes it, its password sealed under `key`.
function sealedEntry(key, id, name, password) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const sealed = Buffer.concat([nonce, cipher.update(password, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return { database: '/tmp/none.db', db_type: 'sqlite', encrypted_password: sealed.toString('base64'), host: '', id, name, port: 0, ssl_mode: 'disable', user: '' };
}

describe('a locked default keyring', () => {
  let keyring;
  let browser;
  before(async () => {
    assert.ok(existsSync(keyringTool), `${keyringTool} not built (ninja -C build tessiva-test-keyring)`);
    keyring = await startOwnKeyring(PASSWORD);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await keyring?.stop();
  });

  // A host on the test's own bus with the login collection locked, its page open.
  async function lockedHost(t, seed) {
    const host = await startHost({ env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    t.after(() => host.stop());
    const dataDir = join(host.home, '.local/share', 'app.tessiva.desktop');
    const file = join(dataDir, 'connections.json');
    if (seed) {
      mkdirSync(dataDir, { recursive: true });
      writeFileSync(file, JSON.stringify(seed));
    }
    keyringOn(keyring.address, ['lock', LOGIN]);
    t.after(() => {
      if (keyringOn(keyring.address, ['locked', LOGIN]) === 'true') keyringOn(keyring.address, ['unlock', LOGIN], PASSWORD);
    });
    const page = await (await browser.newContext()).newPage();
    await page.addInitScript(recordCallsScript);
    await page.goto(host.url);
    await waitForAnswer(page, 'list_connections');
    const listError = sidebar(page).getByTestId('list-error');
    await listError.waitFor();
    assert.match((await listError.textContent()).trim(), LOCKED);
    return { page, dataDir, file };
  }

  async function unlockAndRetry(page) {
    keyringOn(keyring.address, ['unlock', LOGIN], PASSWORD);
    await sidebar(page).getByRole('button', { name: 'Retry', exact: true }).click();
    await sidebar(page).getByTestId('list-error').waitFor({ state: 'detached' });
  }

  test('a new installation makes neither a key nor a file while it is locked', async (t) => {
    const { page, dataDir, file } = await lockedHost(t, null);
    assert.equal(existsSync(file), false);
    assert.equal(keyringOn(keyring.address, ['count-key', dataDir]), '0');

    await unlockAndRetry(page);
    await sidebar(page).getByText('No connections yet').waitFor();
    assert.equal(keyringOn(keyring.address, ['count-key', dataDir]), '1');
  });

  test('a key still in the file stays there while it is locked and moves once unlocked', async (t) => {
    const key = randomBytes(32);
    const seed = { connections: { c1: sealedEntry(key, 'c1', 'Moved', 'pw') }, encryption_key: key.toString('base64') };
    const { page, dataDir, file } = await lockedHost(t, seed);
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), seed, 'connections.json is not rewritten');
    assert.equal(keyringOn(keyring.address, ['count-key', dataDir]), '0');

    await unlockAndRetry(page);
    await connectionCard(page, 'Moved').waitFor();
    assert.equal(JSON.parse(readFileSync(file, 'utf8')).encryption_key, undefined);
    assert.equal(keyringOn(keyring.address, ['count-key', dataDir]), '1');
  });
});
