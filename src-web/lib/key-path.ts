// Key paths into the site's JSON, written the way the site's names read: members joined by
// dots, `[n]` for an array element, `[-1]` for the last one and `[*]` for any of them.
//
// The site renames and moves its data every few months. Keeping every path a text in a table,
// read by the two functions below, makes such a change a change of data.

const ANY = Symbol("any element");
type Step = string | number | typeof ANY;

export interface KeyPath {
  readonly text: string;
  readonly steps: readonly Step[];
}

const STEP = /([^.[\]]+)|\[(-?\d+|\*)\]/g;

export function keyPath(text: string): KeyPath {
  const steps: Step[] = [];
  for (const [, name, index] of text.matchAll(STEP)) {
    if (name !== undefined) steps.push(name);
    else steps.push(index === "*" ? ANY : Number(index));
  }
  return { text, steps };
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

function walk(value: unknown, steps: readonly Step[], from: number): unknown {
  let at = value;
  for (let i = from; i < steps.length; i++) {
    if (!isPresent(at)) return undefined;
    const step = steps[i];
    if (step === ANY) {
      if (!Array.isArray(at)) return undefined;
      for (const element of at) {
        const found = walk(element, steps, i + 1);
        if (isPresent(found)) return found;
      }
      return undefined;
    }
    if (typeof step === "number") {
      if (!Array.isArray(at)) return undefined;
      at = at[step < 0 ? at.length + step : step];
    } else {
      if (typeof at !== "object") return undefined;
      at = (at as Record<string, unknown>)[step];
    }
  }
  return at;
}

/**
 * The value at the path, or undefined when a step is missing (null counts as missing). At a
 * `[*]` the first element under which the rest of the path leads to a value is taken.
 */
export function valueAt(root: unknown, path: KeyPath): unknown {
  const found = walk(root, path.steps, 0);
  return isPresent(found) ? found : undefined;
}

/** A part of the site's data that is not where the reader expects it. */
export class LayoutError extends Error {
  override name = "LayoutError";
}

/** The value at the path; fails with a text naming the path when a step is missing. */
export function requiredAt(root: unknown, path: KeyPath, where: string): unknown {
  const found = valueAt(root, path);
  if (found === undefined) throw new LayoutError(`The site's ${where} has no ${path.text}`);
  return found;
}

export function requiredText(root: unknown, path: KeyPath, where: string): string {
  const found = requiredAt(root, path, where);
  if (typeof found !== "string") {
    throw new LayoutError(`The site's ${where} has no text at ${path.text}`);
  }
  return found;
}

export function requiredList(root: unknown, path: KeyPath, where: string): unknown[] {
  const found = requiredAt(root, path, where);
  if (!Array.isArray(found)) {
    throw new LayoutError(`The site's ${where} has no list at ${path.text}`);
  }
  return found;
}
