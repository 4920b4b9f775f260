// Remembers the JSON text that a decoded value was read from, so that a search for a text in
// the value can first ask the much cheaper question whether its source could hold it at all.

const sources = new WeakMap<object, string>();

export function rememberSource<T>(value: T, text: string): T {
  if (typeof value === "object" && value !== null) sources.set(value, text);
  return value;
}

function escapeOf(code: number): string {
  return code.toString(16).padStart(4, "0");
}

/**
 * False only when the text that `value` was decoded from holds `needle` neither as written nor
 * with any of its characters written as a \u escape; then no string of the value holds it.
 * True when the source is not known.
 */
export function sourceMayHold(value: unknown, needle: string): boolean {
  const text = typeof value === "object" && value !== null ? sources.get(value) : undefined;
  if (text === undefined || text.includes(needle)) return true;
  const codes = [...new Set([...needle].map((c) => c.charCodeAt(0)))];
  return new RegExp(`\\\\u(?:${codes.map(escapeOf).join("|")})`, "i").test(text);
}
