// How the export tests reach the export dialogs and read what an export left behind.
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { calls, launchBrowser, startHost, tempDir } from './harness.js';
import { saveAndConnect, seedEngine } from './seed_query.js';

/**
 * A page host whose save dialog answers a file named `saveAs` in a fresh directory (cancelled
 * when no name is given), seeded for `engine` (then `seed()`), with a browser page connected
 * to it. Returns { host, page, savePath, stop() }.
 */
export async function startExportSession(engine, { saveAs, seed } = {}) {
  const dir = tempDir('tessiva-export-');
  const savePath = saveAs ? join(dir, saveAs) : null;
  const host = await startHost(savePath ? { env: { TESSIVA_HOST_SAVE_PATH: savePath } } : {});
  let browser;
  try {
    const payload = seedEngine(engine, host.home);
    seed?.();
    browser = await launchBrowser();
    const page = await (await browser.newContext()).newPage();
    await saveAndConnect(page, host, payload);
    return {
      host,
      page,
      savePath,
      async stop() {
        await browser.close();
        await host.stop();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (e) {
    await browser?.close();
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

/** The open export dialog. */
export function exportDialog(page) {
  return page.getByRole('dialog', { name: 'Export to CSV' });
}

/** The explanation dialog of a failed export. */
export function exportErrorDialog(page) {
  return page.getByTestId('export-error-dialog').getByRole('dialog');
}

/** Opens the export dialog from the panel's "Export CSV" button. */
export async function openExportDialog(page) {
  await page.getByTitle('Export results to CSV').click();
  await exportDialog(page).waitFor();
}

/** The radio of a scope: "current", "selected" or "all". */
export function scopeRadio(page, scope) {
  return exportDialog(page).locator(`[data-scope="${scope}"] input[type="radio"]`);
}

/** The dialog's own "Export CSV" button. */
export function dialogExportButton(page) {
  return exportDialog(page).getByRole('button', { name: /^(Export CSV|Exporting\.\.\.)$/ });
}

/** The toasts shown, as {type, title, message}. */
export async function toasts(page) {
  return page.locator('[role="status"][data-toast-type]').evaluateAll((els) =>
    els.map((el) => ({
      type: el.getAttribute('data-toast-type'),
      title: el.querySelector('.text-sm')?.textContent ?? '',
      message: el.querySelector('.text-xs')?.textContent ?? '',
    })),
  );
}

/** Waits until a toast with this title and message shows. */
export async function waitForToast(page, title, message, timeout = 15000) {
  await page
    .locator('[role="status"][data-toast-type]')
    .filter({ has: page.getByText(title, { exact: true }) })
    .filter({ has: page.getByText(message, { exact: true }) })
    .first()
    .waitFor({ timeout });
}

/** The arguments of every call of `cmd` that the page sent, in order. */
export async function sentArgs(page, cmd) {
  return (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
}

/** The CSV text of records given as lists of field texts (no field needs quoting). */
export function csvOf(records) {
  return records.map((r) => r.join(',') + '\n').join('');
}
