// How the table inspector's tests reach its views and the relationship diagram.

import { connectionPayload } from './seed_query.js';

/** The PostgreSQL test server as a saved connection named `name`. */
export function pgPayload(name) {
  return connectionPayload('postgres', name);
}

/** Switches the active tab's sub-view ("Data", "Structure", "Relationships"). */
export async function showSubView(page, name) {
  await page.getByRole('button', { name, exact: true }).click();
}

export const inspector = (page) => page.getByTestId('table-inspector');
export const diagram = (page) => page.getByTestId('relationship-diagram');

/** A structure section by its title. */
export function section(page, title) {
  return inspector(page).locator(`[data-section="${title}"]`);
}

/** The titles of the sections shown, with their counts. */
export async function sections(page) {
  return inspector(page)
    .locator('[data-section]')
    .evaluateAll((els) => els.map((e) => [e.getAttribute('data-section'), Number(e.querySelector('[data-testid="section-count"]').textContent)]));
}

/** The drawn boxes (schema.table, centre flag) and edges (constraint, direction), in drawing order. */
export async function drawing(page) {
  const d = diagram(page);
  await d.waitFor({ timeout: 15000 });
  const nodes = await d.locator('[data-node]').evaluateAll((els) => els.map((e) => [e.getAttribute('data-node'), e.hasAttribute('data-center')]));
  const edges = await d.locator('[data-edge]').evaluateAll((els) => els.map((e) => [e.getAttribute('data-edge'), e.getAttribute('data-direction')]));
  return { nodes, edges };
}

/** The view group's zoom and pan, read from its transform. */
export async function viewTransform(page) {
  const t = await page.getByTestId('diagram-view').getAttribute('transform');
  const m = /translate\(([-\d.e]+), ([-\d.e]+)\) scale\(([-\d.e]+)\)/.exec(t);
  return { x: Number(m[1]), y: Number(m[2]), zoom: Number(m[3]) };
}

/** Moves the real mouse onto the label point of the n-th edge named `constraint` (on its curve). */
export async function hoverEdge(page, constraint, n = 0) {
  const point = await diagram(page)
    .locator(`[data-edge="${constraint}"]`)
    .nth(n)
    .evaluate((g) => {
      const svg = g.ownerSVGElement;
      const p = svg.createSVGPoint();
      p.x = Number(g.getAttribute('data-label-x'));
      p.y = Number(g.getAttribute('data-label-y'));
      const s = p.matrixTransform(g.getScreenCTM());
      return { x: s.x, y: s.y };
    });
  await page.mouse.move(point.x, point.y);
}
