import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, hostCopyInDiskImage, launchBrowser, nextFrames, recordCallsScript, startHost, waitForAnswer } from '../lib/harness.js';

const TITLE = 'Installation Required';
const DISMISSED_KEY = 'tessiva-install-prompt-dismissed';

// Records each read of the dismissal mark and what it answered, so that a test can tell the page
// has decided on the prompt before it looks for its absence.
const recordDismissalReads = (key) => {
  const reads = [];
  window.__e2eDismissalReads = reads;
  const get = Storage.prototype.getItem;
  Storage.prototype.getItem = function (k) {
    const value = get.call(this, k);
    if (k === key) reads.push(value);
    return value;
  };
};

/** The core's answer to the page's installation check. */
async function installationStatus(page) {
  await waitForAnswer(page, 'check_installation_status');
  return (await calls(page)).find((c) => c.cmd === 'check_installation_status').value;
}

/** Waits until the page has read the dismissal mark `n` times in all; answers the last value read. */
async function dismissalRead(page, n) {
  await page.waitForFunction((count) => window.__e2eDismissalReads.length >= count, n, { timeout: 5000 });
  return page.evaluate(() => window.__e2eDismissalReads.at(-1));
}

describe('install prompt', () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  test('is never shown for an installed executable', async () => {
    const host = await startHost();
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.addInitScript(recordCallsScript);
      await page.goto(host.url);
      // The core says no install is needed: the page has nothing to show, whenever it looks.
      assert.equal((await installationStatus(page)).needs_install, false);
      await page.locator('header').waitFor();
      await nextFrames(page);
      assert.equal(await page.getByText(TITLE).count(), 0);
    } finally {
      await context.close();
      await host.stop();
    }
  });

  test('appears when run from a disk image and never again after "Continue Anyway"', async () => {
    const image = hostCopyInDiskImage();
    const host = await startHost({ executable: image.executable });
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.addInitScript(recordCallsScript);
      await page.addInitScript(recordDismissalReads, DISMISSED_KEY);
      await page.goto(host.url);
      const dialog = page.getByRole('dialog');
      await dialog.getByText(TITLE).waitFor({ timeout: 5000 });
      await dialog.getByText('Tessiva is running from a disk image').waitFor();
      await dialog.getByText('Eject the disk image from Finder').waitFor();

      // A click outside the dialog does nothing.
      await page.mouse.click(5, 5);
      assert.equal(await dialog.getByText(TITLE).count(), 1);

      await dialog.getByRole('button', { name: 'Continue Anyway' }).click();
      assert.equal(await page.getByText(TITLE).count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem('tessiva-install-prompt-dismissed')), 'true');

      // After a reload the core still asks for the prompt and the page has read the mark, which
      // keeps it away: from then on nothing would show it.
      await page.reload();
      assert.equal((await installationStatus(page)).needs_install, true);
      assert.equal(await dismissalRead(page, 1), 'true');
      await page.locator('header').waitFor();
      await nextFrames(page);
      assert.equal(await page.getByText(TITLE).count(), 0);

      // Any non-empty value keeps it away; an empty one does not.
      await page.evaluate(() => localStorage.setItem('tessiva-install-prompt-dismissed', 'later'));
      await page.reload();
      assert.equal((await installationStatus(page)).needs_install, true);
      assert.equal(await dismissalRead(page, 1), 'later');
      await nextFrames(page);
      assert.equal(await page.getByText(TITLE).count(), 0);

      await page.evaluate(() => localStorage.setItem('tessiva-install-prompt-dismissed', ''));
      await page.reload();
      await page.getByText(TITLE).waitFor({ timeout: 5000 });
    } finally {
      await context.close();
      await host.stop();
      image.cleanup();
    }
  });
});
