import { arrayLayout, changedArray, type ArrayLayout } from "./json-array";

// The lengths of the common start and end of two texts, the end not overlapping the start.
function cut(before: string, after: string): { prefix: number; suffix: number } {
  const shorter = Math.min(before.length, after.length);
  let prefix = 0;
  while (prefix < shorter && before[prefix] === after[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    before[before.length - 1 - suffix] === after[after.length - 1 - suffix]
  )
    suffix++;
  return { prefix, suffix };
}

type Read = { text: string; value: unknown[]; layout: ArrayLayout };

function read(text: string): Read {
  const layout = arrayLayout(text);
  if (!layout) throw new Error(`no layout for ${text}`);
  return { text, value: JSON.parse(text) as unknown[], layout };
}

// What changedArray makes of `after` from `old`, checked against reading `after` whole: the same
// value and the same layout as a fresh one, or nothing when `after` is no JSON array. Answers that,
// and the array `after` reads as.
function checkedChange(old: Read, after: string) {
  const { prefix, suffix } = cut(old.text, after);
  const made = changedArray(old, after, prefix, suffix);
  let whole: unknown;
  try {
    whole = JSON.parse(after);
  } catch {
    whole = undefined;
  }
  if (!Array.isArray(whole)) {
    expect(made, `${old.text} -> ${after} is no JSON array`).toBeUndefined();
    return { made, whole: undefined };
  }
  if (made) {
    expect(made.value, `${old.text} -> ${after}`).toEqual(whole);
    expect(made.layout, `${old.text} -> ${after}`).toEqual(arrayLayout(after));
  }
  return { made, whole };
}

function change(before: string, after: string) {
  const old = read(before);
  return { old, made: checkedChange(old, after).made };
}

describe("arrayLayout", () => {
  it.each([
    ["[]", [], []],
    ["[1]", [1], [2]],
    ['[1,"a,b]",[2,[3]],{"x":"}"}]', [1, 3, 10, 18], [2, 9, 17, 27]],
    ['["\\\\",",\\"]"]', [1, 6], [5, 12]],
    ["[ 1 , 2 ]", [1, 5], [4, 8]],
  ])("finds the elements of %s", (text, starts, ends) => {
    expect(arrayLayout(text)).toEqual({ starts, ends });
  });

  it.each(['{"a":1}', "1", "", "[1,2", "[1}", '["a]', " [1]", "[1] "])(
    "has none for %j",
    (text) => {
      expect(arrayLayout(text)).toBeUndefined();
    },
  );
});

describe("changedArray", () => {
  it("reads only the elements a change touched, and takes the others as they were", () => {
    const items = Array.from({ length: 6 }, (_, i) => ({ id: i, title: `t${i}`, tags: [i] }));
    const before = JSON.stringify(items);
    const after = JSON.stringify(
      items.map((item, i) => (i === 3 ? { ...item, title: "new" } : item)),
    );
    const { old, made } = change(before, after);
    expect(made).toBeDefined();
    for (const i of [0, 1, 2, 4, 5]) expect(made!.value[i]).toBe(old.value[i]);
    expect(made!.value[3]).not.toBe(old.value[3]);
  });

  // Each row is a text before and after, and whether the change is read without reading the
  // whole text; either way the result must be what reading the later text gives.
  it.each([
    ["an element's inside", '[{"a":1},{"a":2},{"a":3}]', '[{"a":1},{"a":22},{"a":3}]', true],
    ["a number made longer at its end", "[12,3]", "[123,3]", true],
    ["a number made longer at its start", "[1,23]", "[1,123]", true],
    ["the first element", "[1,2,3]", "[9,2,3]", true],
    ["the last element", "[1,2,3]", "[1,2,9]", true],
    ["an element added at the end", "[1,2]", "[1,2,3]", true],
    ["an element added at the start", "[1,2]", "[0,1,2]", true],
    ["an element added inside", "[1,3]", "[1,2,3]", true],
    ["an element removed", "[1,2,3]", "[1,3]", true],
    ["all elements removed", "[1,2,3]", "[]", true],
    ["elements added to an empty array", "[]", "[1,2]", false],
    ["elements that were one string", '["a","b","c"]', '["a\\",\\"b","c"]', true],
    ["one string that becomes elements", '["a\\",\\"b","c"]', '["a","b","c"]', true],
    ["a string that swallows the rest", '["m","b"]', '["m\\",\\"b"]', true],
    ["escaped backslashes before a quote", '["a\\\\","b"]', '["a\\\\\\"","b"]', true],
    ["a nested array split", "[[1,2],[3]]", "[[1],[2],[3]]", true],
    ["a string with brackets", '["[",1,"]"]', '["[",2,"]"]', true],
    ["non-ASCII and U+2028", '["é","\u2028",1]', '["é","\u2028x",1]', true],
    ["an escaped quote made a closing one", '["a\\",1",2]', '["a",1",2]', false],
    ["the array's end broken", "[1,2]", "[1,2", false],
    ["an object's end in place of the array's", "[1,2]", "[1,2}", false],
    ["an element made invalid", "[1,2,3]", "[1,x,3]", false],
    ["something after the end", "[1,2]", "[1,2]3", false],
    ["an empty element", "[1,2,3]", "[1,,3]", false],
  ])("%s", (_, before, after, fast) => {
    expect(change(before, after).made !== undefined).toBe(fast);
  });

  it("answers the same as reading the text whole over many random changes in a row", () => {
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const pieces = ['"', "\\", ",", "[", "]", "{", "}", ":", "1", "a", "\u2028", '"x"', "é"];
    const element = (): unknown => {
      switch (next(4)) {
        case 0:
          return next(100);
        case 1:
          return `s${pieces[next(pieces.length)]}${next(10)}`;
        case 2:
          return [next(5), `q${pieces[next(pieces.length)]}`];
        default:
          return { id: next(1000), title: pieces.slice(next(5), 5 + next(8)).join("") };
      }
    };
    let value = Array.from({ length: 20 }, element);
    let kept = read(JSON.stringify(value));
    for (let step = 0; step < 500; step++) {
      let after: string;
      if (next(3) === 0) {
        // A change of the text itself, which may leave it no JSON at all.
        const at = next(kept.text.length + 1);
        const removed = next(4);
        after =
          kept.text.slice(0, at) +
          pieces[next(pieces.length)] +
          kept.text.slice(Math.min(kept.text.length, at + removed));
      } else {
        const next_ = [...value];
        const i = next(next_.length + 1);
        const what = next(3);
        if (what === 0 || next_.length === 0) next_.splice(i, 0, element());
        else if (what === 1) next_.splice(Math.min(i, next_.length - 1), 1);
        else next_[Math.min(i, next_.length - 1)] = element();
        after = JSON.stringify(next_);
      }
      const { made, whole } = checkedChange(kept, after);
      if (whole === undefined) continue;
      if (made) {
        // Go on from what was made, so that any fault carries into the next changes.
        kept = { text: after, value: made.value, layout: made.layout };
      } else {
        kept = read(after);
      }
      value = whole;
    }
  });

  it("answers nothing for a change that reaches the array's start", () => {
    expect(changedArray(read("[1,2]"), "{1,2]", 0, 3)).toBeUndefined();
  });

  it("answers nothing for a layout of another value", () => {
    const old = { ...read("[1,2]"), value: [1] };
    expect(changedArray(old, "[1,3]", 3, 1)).toBeUndefined();
  });
});
