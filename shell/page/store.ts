import { invoke, Resource } from "./core";
import {
  type ArrayLayout,
  arrayLayout,
  changedArray,
  compactElements,
  elementsChange,
  elementTexts,
  joinedLayout,
  joinedLength,
} from "./json-array";
import { describe, inTurn, requestThreshold, type Send, send } from "./transport";

export interface StoreOptions {
  autoSave?: boolean;
}

// The text of a key's value as the native side holds it, under the version that names that value,
// and once it is read again unchanged, the value that text reads as. That value is never handed
// out: each read gets a copy of it.
interface Kept {
  // 0 for the text a write made here, until that write is answered; for good when it was refused.
  version: number;
  // Left out for an array written here element by element: made from `elements` when first needed.
  text?: string;
  // For an array written without white space, the text of each of its elements; null when the
  // value is not one.
  elements?: string[] | null;
  value?: unknown;
  // For a value that is an array, where its elements lie in the text; null when it is not one.
  layout?: ArrayLayout | null;
  // A text made by a small change of one whose value was read: the value is made from that one the
  // first time it is needed, reading only the elements the change touched.
  changedFrom?: { kept: Kept; prefix: number; suffix: number };
}

function textOf(kept: Kept): string {
  kept.text ??= "[" + kept.elements!.join(",") + "]";
  return kept.text;
}

function lengthOf(kept: Kept): number {
  return kept.text !== undefined ? kept.text.length : joinedLength(kept.elements!);
}

function layoutOf(kept: Kept): ArrayLayout | null {
  kept.layout ??= kept.elements ? joinedLayout(kept.elements) : (arrayLayout(kept.text!) ?? null);
  return kept.layout;
}

// The texts of the elements of a kept array, without making its whole text.
function elementsOf(kept: Kept): string[] | null {
  if (kept.elements === undefined) {
    const layout = layoutOf(kept);
    kept.elements = (layout && compactElements(kept.text!, layout)) ?? null;
  }
  return kept.elements;
}

// What is kept for `text`, made from `base` by a change that kept its first `prefix` and last
// `suffix` units.
function keptChange(
  version: number,
  text: string,
  base: Kept,
  prefix: number,
  suffix: number,
): Kept {
  // Only from a value already read, so that no chain of old texts is held.
  if (base.value === undefined) return { version, text };
  return { version, text, changedFrom: { kept: base, prefix, suffix } };
}

// What the kept text reads as.
function valueOf(kept: Kept): unknown {
  const from = kept.changedFrom;
  if (from !== undefined && kept.value === undefined) {
    kept.changedFrom = undefined;
    const base = from.kept;
    if (Array.isArray(base.value)) {
      const layout = layoutOf(base);
      const changed =
        layout &&
        changedArray(
          { text: textOf(base), value: base.value, layout },
          textOf(kept),
          from.prefix,
          from.suffix,
        );
      if (changed) {
        kept.value = changed.value;
        kept.layout = changed.layout;
      }
    }
  }
  // An array whose elements' texts are at hand is read element by element, never as one text.
  if (kept.value === undefined && kept.elements)
    kept.value = kept.elements.map((text) => JSON.parse(text) as unknown);
  kept.value ??= JSON.parse(textOf(kept));
  return kept.value;
}

// What the array whose elements' texts are `after` reads as, made from the value of the kept one
// whose elements' texts are `before`: the elements the change left as they were are taken from it.
// Undefined when that value was not read.
function changedElements(
  kept: Kept,
  before: string[],
  after: string[],
  { first, oldEnd, newEnd }: { first: number; oldEnd: number; newEnd: number },
): unknown[] | undefined {
  const old = kept.value;
  if (!Array.isArray(old) || old.length !== before.length) return;
  return old.slice(0, first).concat(
    after.slice(first, newEnd).map((text) => JSON.parse(text) as unknown),
    old.slice(oldEnd),
  );
}

// A copy of a value read from JSON text, as reading the text again would give it. Strings are
// never changed in place, so they are shared; every array and object is new. Far quicker than
// reading a large text again.
function copyOf(value: unknown): unknown {
  if (typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) {
    const out = new Array<unknown>(value.length);
    for (let i = 0; i < value.length; i++) out[i] = copyOf(value[i]);
    return out;
  }
  const out: Record<string, unknown> = {};
  for (const name of Object.keys(value)) {
    const member = copyOf((value as Record<string, unknown>)[name]);
    // An assignment to "__proto__" would set the copy's prototype; JSON makes it a member.
    if (name === "__proto__") {
      Object.defineProperty(out, name, {
        value: member,
        writable: true,
        enumerable: true,
        configurable: true,
      });
    } else {
      out[name] = member;
    }
  }
  return out;
}

// A value for the caller from what is kept: the text is read once, and each caller gets a copy of
// what it reads as.
function handOut(kept: Kept): unknown {
  const value = valueOf(kept);
  try {
    return copyOf(value);
  } catch {
    // Nested deeper than the copy's stack reaches: the text is read again instead.
    return JSON.parse(textOf(kept));
  }
}

const isCount = (n: unknown): n is number =>
  typeof n === "number" && Number.isSafeInteger(n) && n >= 0;

// What a change the native side sent makes of the kept text, under `version`, or undefined when it
// is not a change of that text.
function changedKept(kept: Kept, version: number, change: unknown): Kept | undefined {
  if (typeof change !== "object" || change === null) return;
  const { base, prefix, suffix, middle } = change as Record<string, unknown>;
  if (base !== kept.version || !isCount(prefix) || !isCount(suffix) || typeof middle !== "string")
    return;
  const old = textOf(kept);
  if (prefix + suffix > old.length) return;
  const text = old.slice(0, prefix) + middle + old.slice(old.length - suffix);
  return keptChange(version, text, kept, prefix, suffix);
}

// Which of a key's answers is newest: each call takes the next ticket as it is sent, and an answer
// changes what is kept for its key only if no later call's answer has done so already.
let nextTicket = 1;

// The value's text inside a reply that sent it, or undefined for a reply of any other shape.
function cutValueText(reply: string, id: number, version: unknown): Kept | undefined {
  if (typeof version !== "number" || !Number.isSafeInteger(version) || version <= 0) return;
  const head = `{"kind":"reply","id":${id},"ok":true,"value":[`;
  const tail = `,true,${version}]}`;
  if (reply.length < head.length + tail.length) return;
  if (!reply.startsWith(head) || !reply.endsWith(tail)) return;
  return { version, text: reply.slice(head.length, reply.length - tail.length) };
}

const isHighSurrogate = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

// Lengths of the common start and end of two texts. Slices compare as whole strings, far faster
// than unit by unit on texts of many megabytes; the step narrows where they differ.
const steps = [4096, 256, 16, 1];

function commonStart(a: string, b: string, limit: number): number {
  let n = 0;
  for (const step of steps) {
    while (n + step <= limit && a.slice(n, n + step) === b.slice(n, n + step)) n += step;
  }
  return n;
}

function commonEnd(a: string, b: string, limit: number): number {
  let n = 0;
  for (const step of steps) {
    while (
      n + step <= limit &&
      a.slice(a.length - n - step, a.length - n) === b.slice(b.length - n - step, b.length - n)
    ) {
      n += step;
    }
  }
  return n;
}

// How `after` differs from `before`: the lengths of their common start and end, in UTF-16 units,
// and the text between them in `after`. Neither cut falls inside a surrogate pair.
function textChange(
  before: string,
  after: string,
): { prefix: number; suffix: number; middle: string } {
  const shorter = Math.min(before.length, after.length);
  let prefix = commonStart(before, after, shorter);
  if (prefix > 0 && isHighSurrogate(after.charCodeAt(prefix - 1))) prefix--;
  let suffix = commonEnd(before, after, shorter - prefix);
  if (suffix > 0 && isLowSurrogate(after.charCodeAt(after.length - suffix))) suffix--;
  return { prefix, suffix, middle: after.slice(prefix, after.length - suffix) };
}

// A store on the native side. For a key whose value is large, the page keeps the value's text
// under its version: a read of an unchanged value is answered without the value, a read of one
// changed a little since by that change, and a write sends only the part of the text that changed.
//
// Calls on one key take effect in the order they were made, from this Store or any other of the
// page. A write is worked out, when it is made, against the text the key will hold once the writes
// made before it have taken effect; the version of that text is known only once they have been
// answered, so a write that sends a change does so in its turn (inTurn), and when the change is
// refused it sends the whole value in the same turn, before anything made after it.
export class Store extends Resource {
  // For each key, what the native side holds once every write made here so far has taken effect.
  private readonly kept = new Map<string, Kept>();
  private readonly answeredTicket = new Map<string, number>();

  // A write, as it is made, decides what later calls on the key start from: an earlier call's
  // answer, arriving after it, no longer does.
  private claim(key: string, ticket: number, kept: Kept | undefined): void {
    this.answeredTicket.set(key, ticket);
    this.keep(key, kept);
  }

  private settle(key: string, ticket: number, kept: Kept | undefined): void {
    if (ticket < (this.answeredTicket.get(key) ?? 0)) return;
    this.answeredTicket.set(key, ticket);
    this.keep(key, kept);
  }

  private keep(key: string, kept: Kept | undefined): void {
    if (kept !== undefined && lengthOf(kept) >= requestThreshold) this.kept.set(key, kept);
    else this.kept.delete(key);
  }

  get<T = unknown>(key: string): Promise<T | undefined> {
    // What the writes made before this read leave. Only a text whose write is still on its way
    // makes the read wait for its turn, to learn that text's version; any other read goes as the
    // call it is, so that reads answered late hold nothing else back where calls are posted.
    const known = this.kept.get(key);
    const ticket = nextTicket++;
    if (known !== undefined && known.version === 0)
      return inTurn((send) => this.read<T>(key, ticket, known, send));
    return this.read<T>(key, ticket, known, send);
  }

  private async read<T>(
    key: string,
    ticket: number,
    held: Kept | undefined,
    send: Send,
  ): Promise<T | undefined> {
    // A write whose change was refused left no text this side knows the version of.
    const known = held !== undefined && held.version > 0 ? held : undefined;
    const args = known ? { rid: this.rid, key, known: known.version } : { rid: this.rid, key };
    const reply = await send("store:get", args, { raw: true });
    const [value, exists, version, change] = reply.value as [unknown, boolean, unknown, unknown];
    if (!exists) {
      this.settle(key, ticket, undefined);
      return undefined;
    }
    if (known && version === known.version) {
      this.settle(key, ticket, known);
      return handOut(known) as T;
    }
    if (known && change !== undefined) {
      const changed = typeof version === "number" ? changedKept(known, version, change) : undefined;
      // Not a change of the text kept here after all: the whole value is read instead.
      if (changed === undefined) return this.read<T>(key, ticket, undefined, send);
      this.settle(key, ticket, changed);
      return handOut(changed) as T;
    }
    this.settle(key, ticket, cutValueText(reply.text, reply.id, version));
    return value as T;
  }

  async set(key: string, value: unknown): Promise<void> {
    const kept = this.kept.get(key);
    if (kept) {
      // An array is written element by element, so no text the size of the whole is made.
      const before = Array.isArray(value) ? elementsOf(kept) : null;
      let after: string[] | undefined;
      let text: string | undefined;
      try {
        if (before) {
          const read = kept.value;
          const known =
            Array.isArray(read) && read.length === before.length
              ? { texts: before, values: read }
              : undefined;
          after = elementTexts(value as unknown[], known);
        }
        if (!after) text = JSON.stringify(value);
      } catch (reason) {
        throw describe(reason);
      }
      if (before && after) {
        const outline = elementsChange(before, after);
        const cut = textChange(outline.removed, outline.added);
        const elements = after;
        return this.change(
          key,
          kept,
          {
            prefix: outline.prefix + cut.prefix,
            suffix: outline.suffix + cut.suffix,
            middle: cut.middle,
          },
          () => elements.map((element) => JSON.parse(element) as unknown),
          { version: 0, elements, value: changedElements(kept, before, elements, outline) },
        );
      }
      if (text !== undefined) {
        const cut = textChange(textOf(kept), text);
        const whole = text;
        return this.change(
          key,
          kept,
          cut,
          () => JSON.parse(whole) as unknown,
          keptChange(0, whole, kept, cut.prefix, cut.suffix),
        );
      }
    }
    // The native side's text of a value written whole may differ from the page's (number forms,
    // for one), so nothing is kept for it; the next read keeps the text the native side holds.
    const ticket = nextTicket++;
    this.claim(key, ticket, undefined);
    await invoke("store:set", { rid: this.rid, key, value });
    this.settle(key, ticket, undefined);
  }

  // Sends `cut`, a change of the text `kept` holds, and makes `next` what the key holds, under the
  // version it is answered with. When the native side no longer holds that text or would not take
  // the change, the whole value goes instead, as `whole` reads it: as it was when the caller
  // handed it over.
  private change(
    key: string,
    kept: Kept,
    cut: { prefix: number; suffix: number; middle: string },
    whole: () => unknown,
    next: Kept,
  ): Promise<void> {
    const ticket = nextTicket++;
    this.claim(key, ticket, next);
    return inTurn(async (send) => {
      if (kept.version > 0) {
        try {
          const version = await send(
            "store:set",
            { rid: this.rid, key, base: kept.version, ...cut },
            { request: true },
          );
          if (typeof version === "number") next.version = version;
          this.settle(key, ticket, next.version > 0 ? next : undefined);
          return;
        } catch {
          // Refused, or lost on the way: the whole value below.
        }
      }
      this.settle(key, ticket, undefined);
      await send("store:set", { rid: this.rid, key, value: whole() });
    });
  }

  async save(): Promise<void> {
    await invoke("store:save", { rid: this.rid });
  }
}

export async function load(path: string, options: StoreOptions = {}): Promise<Store> {
  const rid = await invoke<number>("store:load", { path, autoSave: options.autoSave ?? false });
  return new Store(rid);
}
