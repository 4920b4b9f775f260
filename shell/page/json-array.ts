// Reading a large JSON array again after a small change to its text, without reading all of it:
// the elements whose text the change did not touch are taken from what the old text read as.

// Where each element of an array's text lies: element i is text.slice(starts[i], ends[i]).
export interface ArrayLayout {
  starts: number[];
  ends: number[];
}

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

// The index just past the quote that closes the JSON string opening at `open`, or -1.
export function stringEnd(text: string, open: number): number {
  let from = open + 1;
  for (;;) {
    const quote = text.indexOf('"', from);
    if (quote < 0) return -1;
    let backslashes = 0;
    while (text.charCodeAt(quote - 1 - backslashes) === BACKSLASH) backslashes++;
    if (backslashes % 2 === 0) return quote + 1;
    from = quote + 1;
  }
}

// Walks the elements of an array's text from `from`, where an element starts, and hands each one
// to `element` with the index of the ',' or ']' after it; `element` answers false to stop there.
// Answers the index where the walk stopped (a ',' or the closing ']'), or -1 when the text ends
// before the array does.
function walkElements(
  text: string,
  from: number,
  element: (start: number, end: number) => boolean,
): number {
  let depth = 0;
  let start = from;
  let empty = true; // nothing but white space since `start`
  for (let i = from; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) {
      const end = stringEnd(text, i);
      if (end === -1) return -1;
      i = end - 1;
      empty = false;
    } else if (c === OPEN_ARRAY || c === OPEN_OBJECT) {
      depth++;
      empty = false;
    } else if (c === CLOSE_ARRAY || c === CLOSE_OBJECT) {
      if (depth === 0) {
        if (c !== CLOSE_ARRAY) return -1;
        // "[]" has no element; any other array's last element ends here.
        if (!(empty && start === from && from > 0 && text.charCodeAt(from - 1) === OPEN_ARRAY))
          element(start, i);
        return i;
      }
      depth--;
    } else if (c === COMMA && depth === 0) {
      if (!element(start, i)) return i;
      start = i + 1;
      empty = true;
    } else if (c > 0x20) {
      empty = false;
    }
  }
  return -1;
}

// The layout of the text of an array written without white space before its "[", or undefined
// when the text is not such an array.
export function arrayLayout(text: string): ArrayLayout | undefined {
  if (text.charCodeAt(0) !== OPEN_ARRAY) return;
  const layout: ArrayLayout = { starts: [], ends: [] };
  const end = walkElements(text, 1, (start, stop) => {
    layout.starts.push(start);
    layout.ends.push(stop);
    return true;
  });
  if (end !== text.length - 1) return;
  return layout;
}

// The first index in the ascending `list` whose entry is at least `at`.
function firstAtLeast(list: number[], at: number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (list[middle] < at) low = middle + 1;
    else high = middle;
  }
  return low;
}

// What `text` reads as, when it is `old`'s text with the part between its first `prefix` and last
// `suffix` units replaced: exactly what JSON.parse(text) gives, with the elements the change did not
// touch shared with `old.value`. Undefined when it cannot be made that way (the text is not an
// array, or the change reaches past its elements); JSON.parse of the whole text is the answer then.
export function changedArray(
  old: { text: string; value: unknown[]; layout: ArrayLayout },
  text: string,
  prefix: number,
  suffix: number,
): { value: unknown[]; layout: ArrayLayout } | undefined {
  const { starts, ends } = old.layout;
  if (starts.length !== old.value.length || prefix < 1 || prefix + suffix > old.text.length) return;
  const shift = text.length - old.text.length;
  const changeEnd = text.length - suffix; // where the common end starts in `text`
  // An element is kept when the change starts after the ',' or ']' that ends it.
  const first = firstAtLeast(ends, prefix);
  if (first === starts.length) return;
  const from = starts[first];
  // The elements from there are read anew until one ends at a ',' in the common end that also
  // ended an element of the old text: from there on both texts read alike.
  const newStarts: number[] = [];
  const newEnds: number[] = [];
  let resume = starts.length; // the old element read next after the new ones
  const stop = walkElements(text, from, (start, end) => {
    newStarts.push(start);
    newEnds.push(end);
    if (end < changeEnd) return true;
    const oldNext = firstAtLeast(starts, end - shift + 1);
    if (oldNext < starts.length && starts[oldNext] === end - shift + 1) {
      resume = oldNext;
      return false;
    }
    return true;
  });
  if (stop === -1 || (resume === starts.length && stop !== text.length - 1)) return;
  const fresh: unknown[] = [];
  for (let i = 0; i < newStarts.length; i++) {
    try {
      fresh.push(JSON.parse(text.slice(newStarts[i], newEnds[i])));
    } catch {
      return;
    }
  }
  const value = old.value.slice(0, first).concat(fresh, old.value.slice(resume));
  const layout: ArrayLayout = {
    starts: starts.slice(0, first).concat(newStarts),
    ends: ends.slice(0, first).concat(newEnds),
  };
  for (let i = resume; i < starts.length; i++) {
    layout.starts.push(starts[i] + shift);
    layout.ends.push(ends[i] + shift);
  }
  return { value, layout };
}

// Whether `value` is the same JSON data as `read`, a value JSON.parse made: the same members with
// the same values, all of them plain data, so that it writes as JSON to what `read` was read from.
// Members may be in another order.
export function sameJson(value: unknown, read: unknown): boolean {
  if (typeof read !== "object" || read === null) return Object.is(value, read);
  if (typeof value !== "object" || value === null) return false;
  if (typeof (value as { toJSON?: unknown }).toJSON === "function") return false;
  if (Array.isArray(read)) {
    if (!Array.isArray(value) || value.length !== read.length) return false;
    for (let i = 0; i < read.length; i++) if (!sameJson(value[i], read[i])) return false;
    return true;
  }
  if (Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value) as unknown;
  if (prototype !== Object.prototype && prototype !== null) return false;
  const members = value as Record<string, unknown>;
  const readMembers = read as Record<string, unknown>;
  let count = 0;
  for (const name in members) {
    if (!Object.hasOwn(readMembers, name) || !sameJson(members[name], readMembers[name]))
      return false;
    count++;
  }
  for (const name in readMembers) if (Object.hasOwn(readMembers, name)) count--;
  return count === 0;
}

// The text of each element of `value` as JSON.stringify(value) writes it, or undefined when that
// cannot be told element by element: the array or one of its elements has a toJSON, which the
// whole array's writing would call with the element's index. An element that is the same JSON data
// as the one at the same place in `known` (counted from the start or from the end) gets its text
// from there instead of being written again.
export function elementTexts(
  value: unknown[],
  known?: { texts: string[]; values: unknown[] },
): string[] | undefined {
  const hasToJson = (x: unknown) =>
    x !== null && x !== undefined && typeof (x as { toJSON?: unknown }).toJSON === "function";
  if (hasToJson(value)) return;
  const length = value.length;
  const texts = new Array<string>(length);
  for (let i = 0; i < length; i++) {
    const element = value[i];
    if (hasToJson(element)) return;
    if (known) {
      const fromEnd = i + known.values.length - length;
      if (i < known.values.length && sameJson(element, known.values[i])) {
        texts[i] = known.texts[i];
        continue;
      }
      // Counted from the end it is the same place when the lengths are equal: compared already.
      if (fromEnd >= 0 && fromEnd !== i && sameJson(element, known.values[fromEnd])) {
        texts[i] = known.texts[fromEnd];
        continue;
      }
    }
    // An element JSON has no text for (undefined, a function) is written as null in an array.
    texts[i] = JSON.stringify(element) ?? "null";
  }
  return texts;
}

// JSON's white space: space, tab, line feed, carriage return.
const isSpace = (unit: number) => unit === 0x20 || unit === 0x09 || unit === 0x0a || unit === 0x0d;

// The text of each element of an array written without white space, from its layout; undefined
// when the text has white space around any of its elements.
export function compactElements(text: string, layout: ArrayLayout): string[] | undefined {
  const { starts, ends } = layout;
  const count = starts.length;
  if (count === 0) return text === "[]" ? [] : undefined;
  if (starts[0] !== 1 || ends[count - 1] !== text.length - 1) return;
  const texts = new Array<string>(count);
  for (let i = 0; i < count; i++) {
    if (i > 0 && starts[i] !== ends[i - 1] + 1) return;
    if (isSpace(text.charCodeAt(starts[i])) || isSpace(text.charCodeAt(ends[i] - 1))) return;
    texts[i] = text.slice(starts[i], ends[i]);
  }
  return texts;
}

// The length of "[" + texts.join(",") + "]".
export function joinedLength(texts: string[]): number {
  let length = 2 + Math.max(texts.length - 1, 0);
  for (const text of texts) length += text.length;
  return length;
}

// The layout of "[" + texts.join(",") + "]", told from the texts' lengths alone.
export function joinedLayout(texts: string[]): ArrayLayout {
  const layout: ArrayLayout = { starts: [], ends: [] };
  let at = 1;
  for (const text of texts) {
    layout.starts.push(at);
    at += text.length;
    layout.ends.push(at);
    at++;
  }
  return layout;
}

// How the array written "[" + after.join(",") + "]" differs from the one written
// "[" + before.join(",") + "]", told by whole elements: the lengths of the texts' common start and
// end, and what lies between them in each. Elements before `first` are the same in both, and so
// are those from `oldEnd` in `before` and from `newEnd` in `after`.
export function elementsChange(
  before: string[],
  after: string[],
): {
  prefix: number;
  suffix: number;
  removed: string;
  added: string;
  first: number;
  oldEnd: number;
  newEnd: number;
} {
  const shorter = Math.min(before.length, after.length);
  let first = 0;
  while (first < shorter && before[first] === after[first]) first++;
  let same = 0;
  while (
    same < shorter - first &&
    before[before.length - 1 - same] === after[after.length - 1 - same]
  ) {
    same++;
  }
  const oldEnd = before.length - same;
  const newEnd = after.length - same;
  // Every element but the first is written after a ','.
  let prefix = 1;
  for (let i = 0; i < first; i++) prefix += before[i].length + (i > 0 ? 1 : 0);
  let suffix = 1;
  for (let i = oldEnd; i < before.length; i++) suffix += before[i].length + 1;
  // The common end starts with the ',' before its first element only when that element has one
  // in both texts; otherwise the ',' lies in the part of the one where it has one.
  const commaInOld = same > 0 && oldEnd > 0;
  const commaInNew = same > 0 && newEnd > 0;
  if (same > 0 && !(commaInOld && commaInNew)) suffix--;
  const part = (texts: string[], from: number, to: number, comma: boolean) => {
    let text = "";
    for (let i = from; i < to; i++) text += (i > 0 ? "," : "") + texts[i];
    return comma ? text + "," : text;
  };
  return {
    prefix,
    suffix,
    removed: part(before, first, oldEnd, commaInOld && !commaInNew),
    added: part(after, first, newEnd, commaInNew && !commaInOld),
    first,
    oldEnd,
    newEnd,
  };
}
