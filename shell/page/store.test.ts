import { invoke } from "./core";
import { Store } from "./store";
import { receive, requestThreshold, setTransport } from "./transport";

interface Change {
  base: unknown;
  prefix: unknown;
  suffix: unknown;
  middle: unknown;
}

interface Held {
  version: number;
  text: string;
  // The change this text was made by, sent to a reader of the text it was made from.
  from?: Change;
}

interface Call {
  via: "post" | "request";
  op: string;
  args: Record<string, unknown>;
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;
const splitsPair = (text: string, at: number) =>
  at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at));

// The native side's own reading and writing, which the page's, watched below, never counts.
const own = { parse: JSON.parse, stringify: JSON.stringify };

// A native store that holds the text of each value under a version, answers reads with that text
// written straight into the reply, and applies changes to the text it holds. Whole values are
// written with its own layout (indented), never the page's, so a page that assumed its own text
// after a whole write would send changes against the wrong text.
class TextStore {
  calls: Call[] = [];
  held = new Map<string, Held>();
  private nextVersion = 1;
  // Replaces the reply text of the next read that sends its value.
  reshapeNext?: (id: number, held: Held) => string;
  // Replaces the change sent to the next reader of the text it was made from.
  reshapeChange?: (from: Change) => unknown;
  // Refuses the next whole write with this text.
  refuseNextWhole?: string;
  // While set, replies to posted calls wait here until the test delivers them.
  waiting?: string[];

  request?: (text: string) => Promise<string>;

  constructor(withRequests: boolean) {
    if (withRequests) this.request = (text) => Promise.resolve(this.answer(text, "request"));
  }

  write(key: string, value: unknown, indent = 1): number {
    const version = this.nextVersion++;
    this.held.set(key, { version, text: own.stringify(value, null, indent) });
    return version;
  }

  value(key: string): unknown {
    return own.parse(this.held.get(key)!.text);
  }

  post(text: string): void {
    const reply = this.answer(text, "post");
    if (this.waiting) this.waiting.push(reply);
    else queueMicrotask(() => receive(reply));
  }

  last(op: string): Call {
    return this.calls.filter((c) => c.op === op).at(-1)!;
  }

  private answer(text: string, via: Call["via"]): string {
    const { id, op, args } = own.parse(text) as { id: number; op: string; args: Call["args"] };
    this.calls.push({ via, op, args });
    const ok = (value: unknown) => own.stringify({ kind: "reply", id, ok: true, value });
    const refuse = (error: string) => own.stringify({ kind: "reply", id, ok: false, error });
    const key = String(args.key);
    const held = this.held.get(key);
    if (op === "store:get") {
      if (!held) return ok([null, false, 0]);
      if (args.known === held.version) return ok([null, true, held.version]);
      if (held.from && args.known === held.from.base) {
        const reshape = this.reshapeChange;
        this.reshapeChange = undefined;
        return ok([null, true, held.version, reshape ? reshape(held.from) : held.from]);
      }
      const reshape = this.reshapeNext;
      this.reshapeNext = undefined;
      if (reshape) return reshape(id, held);
      return `{"kind":"reply","id":${id},"ok":true,"value":[${held.text},true,${held.version}]}`;
    }
    if (op === "store:delete") return ok(this.held.delete(key));
    if (op !== "store:set") return refuse(`unexpected ${op}`);
    if (!("base" in args)) {
      if (this.refuseNextWhole !== undefined) {
        const error = this.refuseNextWhole;
        this.refuseNextWhole = undefined;
        return refuse(error);
      }
      if (!("value" in args)) return refuse("missing value");
      return ok(this.write(key, args.value));
    }
    const { base, prefix, suffix, middle } = args as Record<string, number & string>;
    if (!held || held.version !== base) return refuse("the value changed since it was read");
    const end = held.text.length - suffix;
    if (prefix < 0 || suffix < 0 || prefix > end || splitsPair(held.text, prefix)) {
      return refuse("the change does not fit the value it was read as");
    }
    if (splitsPair(held.text, end))
      return refuse("the change does not fit the value it was read as");
    const changed = held.text.slice(0, prefix) + middle + held.text.slice(end);
    try {
      own.parse(changed);
    } catch {
      return refuse("the changed value is not valid JSON");
    }
    const version = this.nextVersion++;
    this.held.set(key, { version, text: changed, from: { base, prefix, suffix, middle } });
    return ok(version);
  }
}

// A list large enough that its text is kept, with room for non-ASCII text in its entries.
const library = (count = 1200) =>
  Array.from({ length: count }, (_, i) => ({
    id: `PL${i}`,
    title: `Playlist ${i} — ünïcödé \u2028 😀`,
    videos: [`v${i}a`, `v${i}b`],
  }));

let native: TextStore;
let store: Store;
beforeEach(() => {
  native = new TextStore(true);
  setTransport(native);
  store = new Store(1);
});
afterEach(() => setTransport(null));

// The page's own JSON.parse and JSON.stringify, watched for reading or writing any text at least
// `length` long; the answer stops watching and counts them.
const wholeTexts = (length: number) => {
  const parse = vi.spyOn(JSON, "parse");
  const stringify = vi.spyOn(JSON, "stringify");
  return () => {
    const long = (text: unknown) => typeof text === "string" && text.length >= length;
    const counts = {
      read: parse.mock.calls.filter(([text]) => long(text)).length,
      written: stringify.mock.results.filter((r) => long(r.value)).length,
    };
    parse.mockRestore();
    stringify.mockRestore();
    return counts;
  };
};
const wholeReads = (length: number) => {
  const stop = wholeTexts(length);
  return () => stop().read;
};

const gets = () => native.calls.filter((c) => c.op === "store:get");
const sets = () => native.calls.filter((c) => c.op === "store:set");

describe("reads", () => {
  it.each([
    { route: "request", withRequests: true },
    { route: "post", withRequests: false },
  ])("a second read of an unchanged large value, by $route, does not carry it", async (c) => {
    native = new TextStore(c.withRequests);
    setTransport(native);
    native.write("playlists", library());
    const first = await store.get<ReturnType<typeof library>>("playlists");
    const second = await store.get<ReturnType<typeof library>>("playlists");

    expect(gets().map((g) => g.via)).toEqual([c.route, c.route]);
    expect(gets()[0].args).not.toHaveProperty("known");
    expect(gets()[1].args.known).toBe(native.held.get("playlists")!.version);
    expect(second).toEqual(library());
    expect(second).not.toBe(first);
    first![0].title = "changed by the caller";
    second![0].videos.push("added by the caller");
    second![1] = second![2];
    const third = await store.get<ReturnType<typeof library>>("playlists");
    expect(third).toEqual(library());
    third![0].title = "changed again";
    expect(await store.get("playlists")).toEqual(library());
  });

  // Read again unchanged, a value is a copy of what its text reads as: members in the same order,
  // "__proto__" a member like any other, -0 kept.
  it("gives what the text reads as when it reads an unchanged value again", async () => {
    const text =
      `{"pad":"${"x".repeat(requestThreshold)}","b":1,"2":[[],{}],"a":-0,"1":null,` +
      `"__proto__":{"polluted":true},"nested":[{"x":[1,"é\u2028",true,false]}]}`;
    const held = { version: 7, text };
    native.held.set("k", held);
    await store.get("k");
    const again = (await store.get("k")) as Record<string, unknown>;
    expect(gets()[1].args.known).toBe(7);
    const fresh = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(again)).toEqual(Object.keys(fresh));
    expect(Object.getPrototypeOf(again)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(again, "__proto__")).toEqual(
      Object.getOwnPropertyDescriptor(fresh, "__proto__"),
    );
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.is(again.a, -0)).toBe(true);
    expect(again).toEqual(fresh);
  });

  it("reads an unchanged value nested deeper than a copy can go", async () => {
    const depth = 200_000;
    native.held.set("deep", { version: 3, text: "[".repeat(depth) + "]".repeat(depth) });
    await store.get("deep");
    let value = await store.get<unknown[]>("deep");
    expect(gets()[1].args.known).toBe(3);
    let levels = 1;
    while ((value as unknown[]).length === 1) {
      value = (value as unknown[])[0] as unknown[];
      levels++;
    }
    expect(levels).toBe(depth);
  });

  it("reads the value again once it has another version, and keeps that one", async () => {
    native.write("playlists", library());
    await store.get("playlists");
    native.write("playlists", library(1300));
    expect(await store.get("playlists")).toEqual(library(1300));
    expect(await store.get("playlists")).toEqual(library(1300));
    expect(gets().map((c) => c.args.known)).toEqual([undefined, 1, 2]);
  });

  it.each([
    {
      case: "a small value",
      value: { theme: "dark" },
      reshape: undefined,
    },
    {
      case: "a reply with other key order",
      value: library(),
      reshape: (id: number, held: Held) =>
        `{"id":${id},"kind":"reply","ok":true,"value":[${held.text},true,${held.version}]}`,
    },
    {
      case: "a reply with spaces between its parts",
      value: library(),
      reshape: (id: number, held: Held) =>
        `{"kind":"reply","id":${id},"ok":true,"value":[${held.text}, true, ${held.version}]}`,
    },
    {
      case: "a reply without a version",
      value: library(),
      reshape: (id: number, held: Held) =>
        `{"kind":"reply","id":${id},"ok":true,"value":[${held.text},true]}`,
    },
  ])("keeps nothing of $case", async ({ value, reshape }) => {
    native.write("k", value);
    native.reshapeNext = reshape;
    expect(await store.get("k")).toEqual(value);
    expect(await store.get("k")).toEqual(value);
    expect(gets()[1].args).not.toHaveProperty("known");
  });

  it("keeps what a later read answered even when an earlier read is answered after it", async () => {
    native = new TextStore(false);
    setTransport(native);
    native.write("playlists", library());
    await store.get("playlists");
    native.write("playlists", library(1100));
    native.waiting = [];
    const older = store.get("playlists");
    native.write("playlists", library(1300));
    const newer = store.get("playlists");
    const [olderReply, newerReply] = native.waiting;
    native.waiting = undefined;
    receive(newerReply);
    expect(await newer).toEqual(library(1300));
    receive(olderReply);
    expect(await older).toEqual(library(1100));

    expect(await store.get("playlists")).toEqual(library(1300));
    expect(gets().at(-1)!.args.known).toBe(native.held.get("playlists")!.version);
  });

  describe("a value another writer changed a little since it was read", () => {
    // This store and another both read the library; the other renames one entry.
    const changedByAnother = async () => {
      native.write("playlists", library(), 0);
      const other = new Store(2);
      await store.get("playlists");
      const list = (await other.get<ReturnType<typeof library>>("playlists"))!;
      list[700].title = "Renamed 😁 \u2028";
      await other.set("playlists", list);
      return list;
    };

    it("is read from the change alone, and kept as the text the native side holds", async () => {
      const list = await changedByAnother();
      const read = (await store.get<ReturnType<typeof library>>("playlists"))!;
      expect(read).toEqual(list);
      read[0].title = "mine";
      expect(await store.get("playlists")).toEqual(list);
      // Both reads after the change named a version this store held.
      const versions = gets()
        .slice(-2)
        .map((c) => c.args.known);
      expect(versions[0]).toBe(native.held.get("playlists")!.from!.base);
      expect(versions[1]).toBe(native.held.get("playlists")!.version);
      // A write from here is a change of exactly the text the native side holds.
      list[3].title = "again";
      await store.set("playlists", list);
      expect(sets().at(-1)!.args).toHaveProperty("base");
      expect(native.held.get("playlists")!.text).toBe(JSON.stringify(list));
    });

    it("is read without reading its whole text again, once its value was read", async () => {
      native.write("playlists", library(), 0);
      await store.get("playlists");
      await store.get("playlists"); // unchanged: what the kept text reads as is now at hand
      const other = new Store(2);
      const list = (await other.get<ReturnType<typeof library>>("playlists"))!;
      list[700].title = "Renamed 😁 \u2028";
      list.splice(3, 1);
      await other.set("playlists", list);
      const length = native.held.get("playlists")!.text.length;

      let stop = wholeReads(length);
      expect(await store.get("playlists")).toEqual(list);
      expect(stop()).toBe(0);
      // Its own change, read back: the same.
      list[5].videos.push("added");
      await store.set("playlists", list);
      stop = wholeReads(length);
      expect(await store.get("playlists")).toEqual(list);
      expect(stop()).toBe(0);
      expect(await store.get("playlists")).toEqual(JSON.parse(native.held.get("playlists")!.text));
    });

    it.each([
      { case: "of another base", reshape: (c: Change) => ({ ...c, base: 0 }) },
      { case: "running past the text", reshape: (c: Change) => ({ ...c, prefix: 1e9 }) },
      { case: "with a negative count", reshape: (c: Change) => ({ ...c, suffix: -1 }) },
      { case: "without its middle", reshape: (c: Change) => ({ ...c, middle: undefined }) },
      { case: "that is no object", reshape: () => "change" },
    ])("is read whole when the change is $case", async ({ reshape }) => {
      const list = await changedByAnother();
      native.reshapeChange = reshape;
      expect(await store.get("playlists")).toEqual(list);
      expect(gets().at(-1)!.args).not.toHaveProperty("known");
      expect(await store.get("playlists")).toEqual(list);
      expect(gets().at(-1)!.args.known).toBe(native.held.get("playlists")!.version);
    });
  });

  it("forgets the text of a key that is gone", async () => {
    native.write("playlists", library());
    await store.get("playlists");
    native.held.delete("playlists");
    expect(await store.get("playlists")).toBeUndefined();
    native.write("playlists", library());
    await store.get("playlists");
    expect(gets()[2].args).not.toHaveProperty("known");
  });
});

describe("writes", () => {
  it("sends only the changed part of a value it has read, and keeps the result", async () => {
    native.write("playlists", library(), 0);
    const list = (await store.get<ReturnType<typeof library>>("playlists"))!;
    list[600].title = "Renamed 😁";
    await store.set("playlists", list);

    const change = native.last("store:set");
    expect(change.via).toBe("request");
    expect(change.args).not.toHaveProperty("value");
    expect(change.args.middle).toBe("Renamed 😁");
    expect(native.held.get("playlists")!.text).toBe(JSON.stringify(list));

    expect(await store.get("playlists")).toEqual(list);
    expect(gets().at(-1)!.args.known).toBe(native.held.get("playlists")!.version);
  });

  it("writes again only the elements a write changed, once the value was read", async () => {
    native.write("playlists", library(), 0);
    await store.get("playlists");
    const list = (await store.get<ReturnType<typeof library>>("playlists"))!;
    const stringify = vi.spyOn(JSON, "stringify");
    list[600].title = "Renamed";
    list.splice(3, 1);
    await store.set("playlists", list);
    const written = stringify.mock.calls.length;
    stringify.mockRestore();
    // The renamed element, and the call that carries the change.
    expect(written).toBeLessThan(10);
    expect(native.held.get("playlists")!.text).toBe(JSON.stringify(list));
    expect(await store.get("playlists")).toEqual(list);
  });

  it("writes a large array element by element, never as one text, and reads it back so", async () => {
    native.write("playlists", library(), 0);
    type Entry = ReturnType<typeof library>[number] & { added?: Date };
    const list: Entry[] = (await store.get<Entry[]>("playlists"))!;
    const length = native.held.get("playlists")!.text.length / 2;
    const written = () => expect(native.held.get("playlists")!.text).toBe(JSON.stringify(list));

    // Before the value of the text read first was read again, and after: its elements are kept,
    // and so is the value, with the elements a write left as they were.
    const stop = wholeTexts(length);
    list[600].title = "Renamed 😁";
    await store.set("playlists", list);
    expect(await store.get("playlists")).toEqual(list);
    list.splice(3, 1);
    await store.set("playlists", list);
    expect(await store.get("playlists")).toEqual(list);
    list.push({ id: "new", title: "\u2028", videos: [] });
    await store.set("playlists", list);
    expect(await store.get("playlists")).toEqual(list);
    list.splice(1100, 0, list.pop()!);
    await store.set("playlists", list);
    expect(await store.get("playlists")).toEqual(list);
    expect(stop()).toEqual({ read: 0, written: 0 });
    expect(sets().map((c) => [c.args.middle, "value" in c.args])).toEqual([
      ["Renamed 😁", false],
      ["", false],
      [expect.stringContaining('new"'), false],
      [expect.stringContaining('new"'), false],
    ]);
    written();

    // An element with a toJSON is written as part of the whole text, from the same kept one.
    list[10].added = new Date(0);
    await store.set("playlists", list);
    expect(sets().at(-1)!.args.middle).toContain("1970");
    written();
    expect(await store.get("playlists")).toEqual(JSON.parse(JSON.stringify(list)));

    // Another writer's change reaches a text kept element by element.
    await store.set("playlists", list.slice(1));
    const other = new Store(2);
    const theirs = (await other.get<Entry[]>("playlists"))!;
    theirs[5].title = "theirs";
    await other.set("playlists", theirs);
    expect(await store.get("playlists")).toEqual(theirs);
    expect(gets().at(-1)!.args.known).toBeDefined();
  });

  // Each case edits a large string value at one place; the change must apply to the held text
  // exactly and never cut a surrogate pair, which the native side refuses.
  const pad = "x".repeat(requestThreshold);
  it.each([
    { case: "last unit of a pair differs", before: "a😀b", after: "a😁b" },
    { case: "first unit of a pair differs", before: "a😀b", after: "a\u{20600}b" },
    { case: "pair inserted beside a pair", before: "😀😀", after: "😀😁😀" },
    { case: "pair removed beside a pair", before: "😀😁😀", after: "😀😀" },
    { case: "repeated text grows", before: "😀😀", after: "😀😀😀" },
    { case: "repeated text shrinks", before: "aaaa", after: "aa" },
    { case: "pair at the end of the string", before: "ab😀", after: "ab😁" },
    { case: "pair replaced by plain text", before: "😀", after: "e" },
    { case: "nothing changes", before: "a😀b", after: "a😀b" },
  ])("$case", async ({ before, after }) => {
    native.write("k", [pad + before + pad], 0);
    await store.get("k");
    await store.set("k", [pad + after + pad]);
    expect(sets().map((c) => "base" in c.args)).toEqual([true]);
    expect(native.held.get("k")!.text).toBe(JSON.stringify([pad + after + pad]));
  });

  it.each([
    { layout: "the page's own", indent: 0 },
    { layout: "another", indent: 1 },
  ])(
    "writes the whole value when the change of a text in $layout layout is refused, as it was when handed over",
    async ({ indent }) => {
      native.write("playlists", library(), indent);
      const list = (await store.get<ReturnType<typeof library>>("playlists"))!;
      native.write("playlists", library(1100)); // another writer
      list.pop();
      const written = JSON.parse(JSON.stringify(list));
      const setting = store.set("playlists", list);
      list.push({ id: "late", title: "", videos: [] });
      await setting;

      expect(sets().map((c) => "base" in c.args)).toEqual([true, false]);
      expect(native.value("playlists")).toEqual(written);
      // The native side wrote that value in its own layout: the next read keeps that text.
      await store.get("playlists");
      expect(gets().at(-1)!.args).not.toHaveProperty("known");
      const edited = library(1099);
      edited[0].title = "edited";
      await store.set("playlists", edited);
      expect(sets().at(-1)!.args).toHaveProperty("base");
      expect(native.held.get("playlists")!.text).toBe(JSON.stringify(edited));
    },
  );

  it("rejects with the refusal of the whole value when that is refused too", async () => {
    native.write("playlists", library());
    await store.get("playlists");
    native.write("playlists", library(1100));
    native.refuseNextWhole = "the store is read-only";
    await expect(store.set("playlists", library(5))).rejects.toBe("the store is read-only");
  });

  it("keeps nothing of a whole write, nor of a value that shrinks below the large size", async () => {
    await store.set("playlists", library());
    await store.set("playlists", library(2000));
    expect(sets().map((c) => "base" in c.args)).toEqual([false, false]);

    await store.get("playlists");
    await store.set("playlists", library(3));
    await store.set("playlists", library(4));
    expect(sets().map((c) => "base" in c.args)).toEqual([false, false, true, false]);
    expect(native.value("playlists")).toEqual(library(4));
  });

  it.each([
    { case: "cannot be written", value: { n: 1n }, error: /BigInt/, sent: [] },
    { case: "is an array that cannot be written", value: [{ n: 1n }], error: /BigInt/, sent: [] },
    { case: "writes as nothing", value: undefined, error: /^missing value$/, sent: [false] },
  ])("a value that $case fails as it did before anything was kept", async (c) => {
    native.write("k", ["x".repeat(requestThreshold)], 0);
    await store.get("k");
    const reason = await store.set("k", c.value).catch((r: unknown) => r);
    expect(reason).toBeTypeOf("string");
    expect(reason).toMatch(c.error);
    expect(sets().map((s) => "base" in s.args)).toEqual(c.sent);
  });

  it("reads what a refused change was written as in its place, and keeps its text", async () => {
    native.write("playlists", library());
    await store.get("playlists");
    native.write("playlists", library(1100));
    const writing = store.set("playlists", library(900));
    const reading = store.get("playlists");
    await Promise.all([writing, reading]);
    expect(native.calls.map((c) => [c.op, "base" in c.args])).toEqual([
      ["store:get", false],
      ["store:set", true],
      ["store:set", false],
      ["store:get", false],
    ]);
    expect(await reading).toEqual(library(900));
    expect(await store.get("playlists")).toEqual(library(900));
    expect(gets().at(-1)!.args.known).toBe(native.held.get("playlists")!.version);
  });
});

// Each case is right when every call is awaited; here only those marked so are. A and B are two
// Stores of one page over the same store, each of which has read the key unless a case says not.
describe("calls on one key, made without awaiting each other, take effect in the order made", () => {
  interface Calls {
    A: Store;
    B: Store;
    v: (n: number) => unknown;
    remove: () => Promise<unknown>;
  }
  const k = "playlists";
  const cases: {
    case: string;
    // The calls made; the last one's result is `read`, when there is one.
    run: (c: Calls) => Promise<Promise<unknown>[]>;
    read?: number;
    // A has not read the key before the calls.
    unread?: boolean;
    holds: number | null;
    // How many writes the calls make.
    writes: number;
    // For a large value, which writes went as a change ("base"), in the order they reached the
    // native side.
    changes: boolean[];
  }[] = [
    {
      case: "A.set(v1); A.set(v2); A.get() reads v2",
      run: async ({ A, v }) => [A.set(k, v(1)), A.set(k, v(2)), A.get(k)],
      read: 2,
      holds: 2,
      writes: 2,
      // The second is worked out against the first, not against what the first replaces.
      changes: [true, true],
    },
    {
      case: "A.set(v1); A.get(); A.set(v2) reads v1 and leaves v2",
      run: async ({ A, v }) => {
        const calls = [A.set(k, v(1)), A.get(k)];
        return [calls[0], A.set(k, v(2)), calls[1]];
      },
      read: 1,
      holds: 2,
      writes: 2,
      changes: [true, true],
    },
    {
      case: "B.set(v1); B.set(v2); A.set(v3) leaves v3",
      run: async ({ A, B, v }) => [B.set(k, v(1)), B.set(k, v(2)), A.set(k, v(3))],
      holds: 3,
      writes: 3,
      // A read v0: its change is refused and the whole value goes in its place.
      changes: [true, true, true, false],
    },
    {
      case: "B.set(v1); B.set(v2); A.set(v3) leaves v3, where A has not read the key",
      run: async ({ A, B, v }) => [B.set(k, v(1)), B.set(k, v(2)), A.set(k, v(3))],
      unread: true,
      holds: 3,
      writes: 3,
      changes: [true, true, false],
    },
    {
      case: "A.set(v1); A.set(v2); store:delete leaves the key deleted",
      run: async ({ A, v, remove }) => [A.set(k, v(1)), A.set(k, v(2)), remove()],
      holds: null,
      writes: 2,
      changes: [true, true],
    },
    {
      case: "await A.set(v1); B.set(v2); B.get() reads v2",
      run: async ({ A, B, v }) => {
        await A.set(k, v(1));
        return [B.set(k, v(2)), B.get(k)];
      },
      read: 2,
      holds: 2,
      writes: 2,
      changes: [true, true, false],
    },
  ];
  const sizes = [
    { size: "small", value: (n: number) => ({ theme: `theme ${n}` }) },
    {
      size: "large",
      value: (n: number) => {
        const list = library();
        if (n > 0) list[100 * n].title = `edited ${n}`;
        if (n % 2) list.splice(7, 1);
        return list;
      },
    },
  ];
  // Titled by hand: a table's own titles cut a long case name short.
  for (const {
    case: name,
    run,
    read,
    unread,
    holds,
    writes,
    changes,
    size,
    value,
  } of cases.flatMap((c) => sizes.map((s) => ({ ...c, ...s })))) {
    it(`${name} (${size} values)`, async () => {
      native.write(k, value(0), 0);
      const A = store;
      const B = new Store(2);
      if (!unread) await A.get(k);
      await B.get(k);
      const calls = await run({
        A,
        B,
        v: value,
        remove: () => invoke("store:delete", { rid: A.rid, key: k }),
      });
      const results = await Promise.all(calls);

      if (read !== undefined) expect(results.at(-1)).toEqual(value(read));
      if (holds === null) expect(native.held.has(k)).toBe(false);
      else expect(native.value(k)).toEqual(value(holds));
      expect(sets().map((c) => "base" in c.args)).toEqual(
        size === "large" ? changes : Array<boolean>(writes).fill(false),
      );
      // What each Store keeps of the key agrees with the native side afterwards.
      const now = holds === null ? undefined : value(holds);
      expect(await A.get(k)).toEqual(now);
      expect(await B.get(k)).toEqual(now);
    });
  }
});

describe("a call of a turn that the native side drops", () => {
  const k = "playlists";
  const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const answered = (p: Promise<unknown>) =>
    Promise.race([
      p.then(
        () => "answered",
        () => "answered",
      ),
      wait(200).then(() => "held"),
    ]);
  // The native side drops (ends without an answer) the next request that `drop` picks.
  const dropNext = (drop: (call: { op: string; args: Record<string, unknown> }) => boolean) => {
    const request = native.request!.bind(native);
    let dropped = false;
    native.request = (text) => {
      const call = JSON.parse(text) as { op: string; args: Record<string, unknown> };
      if (!dropped && drop(call)) {
        dropped = true;
        return Promise.reject(new Error("the call was not answered"));
      }
      return request(text);
    };
  };

  it("fails the change, so that no later call of the page is held back", async () => {
    native.write(k, library(), 0);
    await store.get(k);
    dropNext((c) => c.op === "store:set" && "base" in c.args);
    const list = library();
    list[5].title = "edited";
    void store.set(k, list); // stays unanswered, as any dropped call does
    const later = invoke("store:save", { rid: 1 });
    expect(await answered(later)).toBe("answered");
  });

  it("fails a read made in its turn, so that no later call is held back", async () => {
    native.write(k, library(), 0);
    await store.get(k);
    const list = library();
    list[5].title = "edited";
    const setting = store.set(k, list);
    dropNext((c) => c.op === "store:get");
    void store.get(k); // in its turn: a write of this Store is on its way
    await setting;
    const later = invoke("store:save", { rid: 1 });
    expect(await answered(later)).toBe("answered");
  });
});

// Two Stores make random un-awaited writes (some of which the native side refuses), reads and
// deletes while the replies come back in a random order; every read must see the value current at
// its place, and the end must agree everywhere.
describe("random un-awaited calls on one key", () => {
  const k = "playlists";
  const value = (n: number): unknown => {
    if (n < 0) return undefined;
    if (n % 5 === 4) return { theme: `small ${n}` };
    if (n % 5 === 3) return { pad: "x".repeat(requestThreshold + n), n };
    const list = library(300 + (n % 2) * 3);
    list[(n * 37) % 290].title = `edited ${n} 😀`;
    if (n % 3 === 0) list.splice(n % 7, 1);
    return list.concat(library(900));
  };
  // A small pseudo-random source, so that a failing seed can be run again.
  const rng = (seed: number) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (const via of ["request", "post"] as const) {
    for (let seed = 1; seed <= 40; seed++) {
      it(`seed ${seed} by ${via}`, async () => {
        native = new TextStore(via === "request");
        const random = rng(seed);
        // The native side refuses any write whose value would hold "REFUSE".
        const refusal = (text: string): string | undefined => {
          const { id, op, args } = JSON.parse(text) as {
            id: number;
            op: string;
            args: Record<string, unknown>;
          };
          if (op !== "store:set") return;
          let result: string;
          if ("base" in args) {
            const held = native.held.get(String(args.key));
            if (!held || held.version !== args.base) return;
            const { prefix, suffix, middle } = args as Record<string, number & string>;
            result =
              held.text.slice(0, prefix) + middle + held.text.slice(held.text.length - suffix);
          } else result = text;
          if (!result.includes("REFUSE")) return;
          return JSON.stringify({ kind: "reply", id, ok: false, error: "refused" });
        };
        // Replies come back after a random while, so answers may cross.
        const post = native.post.bind(native);
        native.post = (text) => {
          native.waiting = [];
          const refused = refusal(text);
          if (refused) native.waiting.push(refused);
          else post(text);
          const [reply] = native.waiting;
          native.waiting = undefined;
          setTimeout(() => receive(reply), Math.floor(random() * 3));
        };
        if (native.request) {
          const request = native.request;
          native.request = (text) =>
            (refusal(text) !== undefined ? Promise.resolve(refusal(text)!) : request(text)).then(
              (r) =>
                new Promise((resolve) => setTimeout(() => resolve(r), Math.floor(random() * 3))),
            );
        }
        setTransport(native);
        const A = new Store(1);
        const B = new Store(2);
        native.write(k, value(0), 0);
        await A.get(k);
        await B.get(k);
        let model: unknown = value(0);
        const checks: Promise<void>[] = [];
        const log: string[] = [];
        for (let step = 0; step < 14; step++) {
          const who = random() < 0.5 ? A : B;
          const name = who === A ? "A" : "B";
          const r = random();
          if (r < 0.5) {
            const n = 1 + Math.floor(random() * 30);
            if (random() < 0.25) {
              const bad = value(n) as { title?: string; pad?: string }[] | { theme?: string };
              if (Array.isArray(bad)) bad[(n * 11) % 250].title = "REFUSE";
              else if ("theme" in bad) bad.theme = "REFUSE";
              else (bad as { pad: string }).pad += "REFUSE";
              log.push(`${name}.set(bad v${n})`);
              checks.push(
                who.set(k, bad).then(
                  () => {
                    throw new Error("a refused write was taken");
                  },
                  () => {},
                ),
              );
            } else {
              log.push(`${name}.set(v${n})`);
              model = value(n);
              checks.push(who.set(k, value(n)));
            }
          } else if (r < 0.85) {
            const want = model;
            const at = log.length;
            log.push(`${name}.get()`);
            checks.push(
              who.get(k).then((got) => {
                if (JSON.stringify(got) !== JSON.stringify(want))
                  throw new Error(`read ${at} wrong in ${log.join("; ")}`);
              }),
            );
          } else if (r < 0.93) {
            log.push("delete");
            model = undefined;
            checks.push(invoke("store:delete", { rid: 1, key: k }).then(() => {}));
          } else {
            log.push("await");
            await Promise.all(checks);
          }
        }
        await Promise.all(checks);
        const held = native.held.has(k) ? native.value(k) : undefined;
        expect(held, log.join("; ")).toEqual(model);
        expect(await A.get(k), log.join("; ")).toEqual(model);
        expect(await B.get(k), log.join("; ")).toEqual(model);
      });
    }
  }
});
