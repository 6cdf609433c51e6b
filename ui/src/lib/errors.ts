/** The text of a rejection: the core rejects with its error text; anything else is described. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
