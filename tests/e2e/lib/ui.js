// How the tests reach the sidebar's controls. Kept in one place so that the sidebar can
// change its markup without touching every test.

/** Starts connecting the saved connection named `name` from the connection list. */
export async function connectTo(page, name) {
  const entry = page.locator(`[data-connection="${name}"]`);
  await entry.getByRole('button', { name: 'Connect', exact: true }).click();
}

/** Opens `table` from the schema tree (opening its schema group first when it is closed). */
export async function openTableFromSidebar(page, table, schema = 'main') {
  const button = page.getByTestId('sidebar').getByRole('button', { name: table, exact: true });
  if (!(await button.isVisible())) {
    await page.getByTestId('sidebar').getByRole('button', { name: schema }).click();
  }
  await button.click();
}

/** The captions of the tab strip, in order, and the index of the selected tab. */
export async function tabStrip(page) {
  const tabs = page.getByRole('tab');
  const n = await tabs.count();
  const captions = [];
  let selected = -1;
  for (let i = 0; i < n; i++) {
    captions.push((await tabs.nth(i).textContent()).trim());
    if ((await tabs.nth(i).getAttribute('aria-selected')) === 'true') selected = i;
  }
  return { captions, selected };
}
