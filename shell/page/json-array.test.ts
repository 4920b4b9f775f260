import {
  arrayLayout,
  changedArray,
  compactElements,
  elementsChange,
  elementTexts,
  joinedLayout,
  joinedLength,
  sameJson,
  type ArrayLayout,
} from "./json-array";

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

describe("elementTexts", () => {
  const sparse = [1, , 3];
  const boxed = [Object("s"), Object(2), Object(false)];
  const withExtra = Object.assign([1, 2], { extra: "not written" });
  it.each([
    ["nothing", []],
    ["plain members", [1, "a", true, null, { b: [1, { c: "d" }] }]],
    ["what JSON has no text for", [undefined, () => 1, Symbol("s")]],
    ["a hole", sparse],
    ["numbers JSON writes otherwise", [-0, NaN, Infinity, 1e21, 0.1]],
    ["strings to escape", ["\u2028\u2029", '"\\', "\ud800", "x\udc00y", "😀", "\u0000"]],
    ["boxed primitives", boxed],
    ["a member named __proto__", [JSON.parse('{"__proto__":{"x":1}}')]],
    ["members without text", [{ a: undefined, b: () => 1, c: 1 }]],
    ["a toJSON inside an element", [{ when: new Date(0), nested: [{ toJSON: () => "t" }] }]],
    ["a member that is not an index", withExtra],
  ])("writes each element as the whole array's text does: %s", (_, value) => {
    const texts = elementTexts(value as unknown[]);
    expect(texts).toBeDefined();
    expect("[" + texts!.join(",") + "]").toBe(JSON.stringify(value));
    expect(joinedLength(texts!)).toBe(JSON.stringify(value).length);
    expect(joinedLayout(texts!)).toEqual(arrayLayout(JSON.stringify(value)));
  });

  const withToJson = Object.assign([1], { toJSON: () => "array" });
  it.each([
    ["the array has a toJSON", withToJson],
    ["an element is a Date", [1, new Date(0)]],
    ["an element has a toJSON", [{ toJSON: (key: string) => key }]],
  ])("answers nothing when %s", (_, value) => {
    expect(elementTexts(value as unknown[])).toBeUndefined();
  });

  const cyclic: unknown[] = [1];
  cyclic.push({ back: cyclic });
  it.each([
    ["an element that refers back to the array", cyclic],
    ["a BigInt", [1, { n: 2n }]],
  ])("fails as the whole array's text does for %s", (_, value) => {
    let whole: unknown;
    try {
      JSON.stringify(value);
    } catch (reason) {
      whole = reason;
    }
    expect(whole).toBeInstanceOf(TypeError);
    // Some engines add to the message where in the value they met the fault.
    const firstLine = (reason: unknown) => (reason as Error).message.split("\n")[0];
    let failure: unknown;
    try {
      elementTexts(value);
    } catch (reason) {
      failure = reason;
    }
    expect(failure).toBeInstanceOf(TypeError);
    expect(firstLine(failure)).toBe(firstLine(whole));
  });
});

describe("compactElements", () => {
  it.each([
    ["[]", []],
    ['[1,"a,b",[2],{"c":[]}]', ["1", '"a,b"', "[2]", '{"c":[]}']],
    ["[1, 2]", undefined],
    ["[ 1]", undefined],
    ["[1 ]", undefined],
    ["[ ]", undefined],
    ["[1,\n2]", undefined],
    ['[{"a": 1},2]', ['{"a": 1}', "2"]],
  ])("reads %s", (text, elements) => {
    expect(compactElements(text, arrayLayout(text)!)).toEqual(elements);
  });
});

describe("elementsChange", () => {
  const written = (texts: string[]) => "[" + texts.join(",") + "]";

  // The change must cut both texts at the same places, and what lies between the cuts in each
  // must be the part it answers for that text.
  function checked(before: string[], after: string[]) {
    const change = elementsChange(before, after);
    const old = written(before);
    const now = written(after);
    const label = `${old} -> ${now}`;
    expect(change.prefix + change.suffix, label).toBeLessThanOrEqual(
      Math.min(old.length, now.length),
    );
    expect(old.slice(0, change.prefix), label).toBe(now.slice(0, change.prefix));
    expect(old.slice(old.length - change.suffix), label).toBe(
      now.slice(now.length - change.suffix),
    );
    expect(old.slice(change.prefix, old.length - change.suffix), label).toBe(change.removed);
    expect(now.slice(change.prefix, now.length - change.suffix), label).toBe(change.added);
    expect(before.slice(0, change.first), label).toEqual(after.slice(0, change.first));
    expect(before.slice(change.oldEnd), label).toEqual(after.slice(change.newEnd));
    return change;
  }

  it.each([
    ["one element changed", ["a", "b", "c"], ["a", "x", "c"], ",b", ",x"],
    ["one removed inside", ["a", "b", "c"], ["a", "c"], ",b", ""],
    ["one added inside", ["a", "c"], ["a", "b", "c"], "", ",b"],
    ["one added at the start", ["a"], ["x", "a"], "", "x,"],
    ["the first removed", ["x", "a"], ["a"], "x,", ""],
    ["one added at the end", ["a", "b"], ["a", "b", "c"], "", ",c"],
    ["the last removed", ["a", "b", "c"], ["a", "b"], ",c", ""],
    ["all removed", ["a", "b"], [], "a,b", ""],
    ["added to nothing", [], ["a"], "", "a"],
    ["nothing changed", ["a", "b"], ["a", "b"], "", ""],
    ["a repeated element added", ["a", "a"], ["a", "a", "a"], "", ",a"],
  ])("%s", (_, before, after, removed, added) => {
    const change = checked(before, after);
    expect([change.removed, change.added]).toEqual([removed, added]);
  });

  it("cuts both texts alike over many random changes in a row", () => {
    let seed = 11;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    // Few different texts, so that equal elements lie next to changed ones.
    const element = () => ["1", '"a"', '"a,b"', "[]", '{"x":"é"}', '"😀"'][next(6)];
    let before = Array.from({ length: 8 }, element);
    for (let step = 0; step < 1000; step++) {
      const after = [...before];
      for (let edits = 1 + next(3); edits > 0; edits--) {
        const at = next(after.length + 1);
        const what = next(3);
        if (what === 0 || after.length === 0) after.splice(at, 0, element());
        else if (what === 1) after.splice(Math.min(at, after.length - 1), 1 + next(2));
        else after[Math.min(at, after.length - 1)] = element();
      }
      checked(before, after);
      before = after;
    }
  });
});

describe("sameJson", () => {
  class Entry {
    constructor(readonly id: number) {}
  }
  const bare = Object.assign(Object.create(null) as object, { a: 1, b: [true] });
  const withProto = Object.defineProperty({}, "__proto__", { value: 1, enumerable: true });
  const sparse = [1, , 3];
  const listWithToJson = { list: Object.assign([1], { toJSON: () => "list" }) };
  it.each([
    ["an array with a toJSON", listWithToJson, '{"list":[1]}', false],
    [
      "the same nested data",
      { a: [1, "x", null, { b: false }] },
      '{"a":[1,"x",null,{"b":false}]}',
      true,
    ],
    ["members in another order", { b: 2, a: 1 }, '{"a":1,"b":2}', true],
    ["an object without prototype", bare, '{"a":1,"b":[true]}', true],
    ["a member named __proto__", withProto, '{"__proto__":1}', true],
    ["another string", ["é\u2028"], '["é\u2029"]', false],
    ["another number", { n: 1.5 }, '{"n":1.25}', false],
    ["0 for -0", [0], "[-0]", false],
    ["NaN for null", [NaN], "[null]", false],
    ["a member more", { a: 1, b: 2 }, '{"a":1}', false],
    ["a member less", { a: 1 }, '{"a":1,"b":2}', false],
    ["a member that is undefined", { a: 1, b: undefined }, '{"a":1}', false],
    ["a Date for its text", { when: new Date(0) }, '{"when":"1970-01-01T00:00:00.000Z"}', false],
    ["an object with a toJSON", { a: 1, toJSON: () => ({ a: 1 }) }, '{"a":1}', false],
    ["an instance of a class", new Entry(1), '{"id":1}', false],
    ["a boxed string", Object("s") as unknown, '"s"', false],
    ["a hole for null", sparse, "[1,null,3]", false],
    ["an array for an object", ["x"], '{"0":"x"}', false],
    ["an object for an array", { 0: "x", length: 1 }, '["x"]', false],
    ["a longer array", [1, 2], "[1]", false],
  ])("%s: %s", (_, value, text, same) => {
    expect(sameJson(value, JSON.parse(text))).toBe(same);
  });
});

describe("elementTexts from known elements", () => {
  // Known texts in another member order than JSON.stringify writes: taken as they are, they show
  // which elements were not written again.
  const known = {
    texts: ['{"b":1,"a":1}', '{"b":2,"a":2}', '{"b":3,"a":3}'],
    values: [] as unknown[],
  };
  known.values = known.texts.map((text) => JSON.parse(text) as unknown);
  const entry = (n: number) => ({ a: n, b: n });

  it.each([
    ["nothing changed", [entry(1), entry(2), entry(3)], [0, 1, 2]],
    ["one changed", [entry(1), entry(9), entry(3)], [0, -1, 2]],
    ["one added at the start", [entry(0), entry(1), entry(2), entry(3)], [-1, 0, 1, 2]],
    ["one removed at the start", [entry(2), entry(3)], [1, 2]],
    ["one added inside", [entry(1), entry(5), entry(2), entry(3)], [0, -1, 1, 2]],
  ])("%s", (_, value, from) => {
    const texts = elementTexts(value, known)!;
    expect(texts).toEqual(from.map((k, i) => (k < 0 ? JSON.stringify(value[i]) : known.texts[k])));
  });

  it("still answers nothing for an element with a toJSON", () => {
    expect(elementTexts([entry(1), new Date(0), entry(3)], known)).toBeUndefined();
  });
});
