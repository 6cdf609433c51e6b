import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, nextFrames, startHost } from '../lib/harness.js';

// Records the root element's class and the body's background at every frame from the very
// first one, so that a frame painted in the other theme would show up.
const watchPaintScript = () => {
  const frames = [];
  window.__e2eFrames = frames;
  const sample = () => {
    const root = document.documentElement;
    frames.push({
      rootClass: root ? root.className : null,
      body: document.body ? getComputedStyle(document.body).backgroundColor : null,
      rendered: !!document.querySelector('header'),
    });
    if (frames.length < 600) requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
};

const BACKGROUND = { light: 'rgb(255, 255, 255)', dark: 'rgb(18, 18, 18)' };
const OTHER = { light: 'dark', dark: 'light' };

describe('theme', () => {
  let host;
  let browser;
  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  for (const stored of ['light', 'dark']) {
    test(`a stored "${stored}" theme paints from the first frame while the system prefers ${OTHER[stored]}`, async () => {
      const context = await browser.newContext({ colorScheme: OTHER[stored] });
      try {
        const page = await context.newPage();
        // Store the choice on the page's origin first, then load the page afresh.
        await page.goto(host.url);
        await page.evaluate((v) => localStorage.setItem('tessiva-theme', v), stored);
        await page.addInitScript(watchPaintScript);
        await page.reload();
        await page.locator('header').waitFor();
        // Some frames drawn with the header in place.
        await page.waitForFunction(() => window.__e2eFrames.filter((f) => f.rendered).length >= 5, null, { timeout: 5000 });
        const frames = await page.evaluate(() => window.__e2eFrames);
        const painted = frames.filter((f) => f.body !== null);
        assert.ok(painted.length > 0, 'no frame with a body was recorded');
        for (const f of painted) {
          const classes = f.rootClass.split(/\s+/);
          assert.ok(classes.includes(stored), `frame with root class "${f.rootClass}"`);
          assert.ok(!classes.includes(OTHER[stored]), `frame with root class "${f.rootClass}"`);
          assert.equal(f.body, BACKGROUND[stored]);
        }
        assert.ok(frames.some((f) => f.rendered), 'the page never rendered its header');
      } finally {
        await context.close();
      }
    });
  }

  test('without a stored choice the page follows the system, live', async () => {
    const context = await browser.newContext({ colorScheme: 'dark' });
    try {
      const page = await context.newPage();
      await page.goto(host.url);
      await page.locator('header').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.className), 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.classList.contains('light'));
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('tessiva-theme')), null);
      await page.getByTitle('Switch to dark mode').waitFor();
    } finally {
      await context.close();
    }
  });

  test('toggling stores the choice, survives a reload and stops following the system', async () => {
    const context = await browser.newContext({ colorScheme: 'dark' });
    try {
      const page = await context.newPage();
      await page.goto(host.url);
      await page.getByTitle('Switch to light mode').click();
      await page.waitForFunction(() => document.documentElement.className === 'light');
      assert.equal(await page.evaluate(() => localStorage.getItem('tessiva-theme')), 'light');

      await page.reload();
      await page.getByTitle('Switch to dark mode').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.className), 'light');
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
        BACKGROUND.light,
      );

      // An explicit choice no longer follows the system.
      await page.emulateMedia({ colorScheme: 'light' });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => matchMedia('(prefers-color-scheme: dark)').matches, null, { timeout: 5000 });
      await nextFrames(page);
      assert.equal(await page.evaluate(() => document.documentElement.className), 'light');

      await page.getByTitle('Switch to dark mode').click();
      await page.waitForFunction(() => document.documentElement.className === 'dark');
      assert.equal(await page.evaluate(() => localStorage.getItem('tessiva-theme')), 'dark');
      await page.reload();
      await page.getByTitle('Switch to light mode').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.className), 'dark');
    } finally {
      await context.close();
    }
  });
});
