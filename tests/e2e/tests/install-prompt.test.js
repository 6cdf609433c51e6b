import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { hostCopyInDiskImage, launchBrowser, nextFrames, recordCallsScript, startHost, waitForAnswer } from '../lib/harness.js';

const TITLE = 'Installation Required';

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
      await waitForAnswer(page, 'check_installation_status');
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

      await page.reload();
      await waitForAnswer(page, 'check_installation_status');
      await page.locator('header').waitFor();
      await nextFrames(page);
      assert.equal(await page.getByText(TITLE).count(), 0);

      // Any non-empty value keeps it away; an empty one does not.
      await page.evaluate(() => localStorage.setItem('tessiva-install-prompt-dismissed', 'later'));
      await page.reload();
      await waitForAnswer(page, 'check_installation_status');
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
