// How the tests reach the sidebar's and the connection form's controls. Kept in one place so
// that their markup can change without touching every test.

const attr = (value) => JSON.stringify(String(value));

/** The sidebar's root. */
export function sidebar(page) {
  return page.getByTestId('sidebar');
}

/** The card of the saved connection named `name` in the connection list view. */
export function connectionCard(page, name) {
  return sidebar(page).locator(`[data-connection=${attr(name)}]`);
}

/** The row of the saved connection named `name` in the connected view's connection panel. */
export function connectionRow(page, name) {
  return sidebar(page).locator(`[data-connection-row=${attr(name)}]`);
}

/** Starts connecting the saved connection named `name` from the connection list. */
export async function connectTo(page, name) {
  await connectionCard(page, name).getByRole('button', { name: 'Connect', exact: true }).click();
}

/** Waits until the sidebar shows the connected view for the connection named `name`. */
export async function waitConnected(page, name, timeout = 15000) {
  await page.locator('[data-testid="sidebar"][data-view="connected"]').waitFor({ timeout });
  await page.getByTestId('sidebar-connection-name').getByText(name, { exact: true }).waitFor({ timeout });
}

/** The toggle button of a schema group. */
export function schemaGroup(page, schema) {
  return sidebar(page).locator(`[data-schema-toggle=${attr(schema)}]`);
}

/** The button of a table in the schema tree. */
export function tableButton(page, table, schema = 'main') {
  return sidebar(page).locator(`[data-table=${attr(`${schema}.${table}`)}]`);
}

/** Opens the schema group `schema` (waiting for the tree to show it) unless it is open already. */
export async function openSchemaGroup(page, schema = 'main', timeout = 15000) {
  const group = schemaGroup(page, schema);
  await group.waitFor({ timeout });
  if ((await group.getAttribute('aria-expanded')) !== 'true') await group.click();
}

/** Waits until `table` is listed in the tree, opening its schema group first when it is closed. */
export async function waitForTable(page, table, schema = 'main', timeout = 15000) {
  await openSchemaGroup(page, schema, timeout);
  await tableButton(page, table, schema).waitFor({ timeout });
}

/** Opens `table` from the schema tree (opening its schema group first when it is closed). */
export async function openTableFromSidebar(page, table, schema = 'main') {
  await waitForTable(page, table, schema);
  await tableButton(page, table, schema).click();
}

/** The names of the tables the tree lists under `schema`, in order. */
export async function listedTables(page, schema = 'main') {
  const keys = await sidebar(page)
    .locator(`[data-schema=${attr(schema)}] [data-table]`)
    .evaluateAll((els) => els.map((e) => e.getAttribute('data-table')));
  return keys.map((k) => k.slice(schema.length + 1));
}

/** The schema groups of the tree, in order, with whether each is open. */
export async function schemaGroups(page) {
  return sidebar(page)
    .locator('[data-schema-toggle]')
    .evaluateAll((els) => els.map((e) => ({ name: e.getAttribute('data-schema-toggle'), open: e.getAttribute('aria-expanded') === 'true' })));
}

/** The connection form dialog. */
export function connectionForm(page) {
  return page.getByTestId('connection-form');
}

/**
 * Fills the connection form's fields that are given: name, type ("postgres", "mysql",
 * "sqlite"), host, port, database, user, password, ssl ("disable", "require").
 */
export async function fillConnectionForm(page, fields) {
  const form = connectionForm(page);
  if (fields.type !== undefined) await form.getByLabel('Database Type').selectOption(fields.type);
  if (fields.name !== undefined) await form.getByLabel('Connection Name').fill(fields.name);
  if (fields.host !== undefined) await form.getByLabel('Host', { exact: true }).fill(fields.host);
  if (fields.port !== undefined) await form.getByLabel('Port', { exact: true }).fill(String(fields.port));
  if (fields.database !== undefined) {
    const label = (await form.getByLabel('Database File Path').count()) > 0 ? 'Database File Path' : 'Database';
    await form.getByLabel(label, { exact: true }).fill(fields.database);
  }
  if (fields.user !== undefined) await form.getByLabel('Username').fill(fields.user);
  if (fields.password !== undefined) await form.getByLabel('Password').fill(fields.password);
  if (fields.ssl !== undefined) await form.getByLabel('SSL Mode').selectOption(fields.ssl);
}

/** The text of the form's feedback box once it shows. */
export async function testResultText(page, timeout = 20000) {
  const box = connectionForm(page).getByTestId('test-result');
  await box.waitFor({ timeout });
  return (await box.textContent()).trim();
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
