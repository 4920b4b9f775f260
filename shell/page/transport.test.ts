import { Channel, invoke } from "./core";
import { listen, WINDOW_FOCUS } from "./event";
import { fetch } from "./http";
import { Menu, SEPARATOR } from "./menu";
import { inTurn, receive, requestThreshold, setTransport } from "./transport";
import { installDragRegions } from "./window";

// A native side driven by hand: every posted call waits until the test answers it.
class WireProbe {
  sent: { id: number; op: string; args: Record<string, unknown> }[] = [];
  post(text: string) {
    this.sent.push(JSON.parse(text));
  }
  last(op: string) {
    const call = [...this.sent].reverse().find((c) => c.op === op);
    if (!call) throw new Error(`no ${op} call`);
    return call;
  }
  reply(op: string, value: unknown) {
    receive(JSON.stringify({ kind: "reply", id: this.last(op).id, ok: true, value }));
  }
  fail(op: string, error: string) {
    receive(JSON.stringify({ kind: "reply", id: this.last(op).id, ok: false, error }));
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let wire: WireProbe;
beforeEach(() => {
  wire = new WireProbe();
  setTransport(wire);
});
afterEach(() => setTransport(null));

describe("calls", () => {
  it("routes each reply to its own call, whatever the order of answers", async () => {
    const first = invoke("a:one", { n: 1 });
    const second = invoke("b:two", { n: 2 });
    expect(wire.sent.map((c) => [c.op, c.args])).toEqual([
      ["a:one", { n: 1 }],
      ["b:two", { n: 2 }],
    ]);
    expect(wire.sent[0].id).not.toBe(wire.sent[1].id);
    wire.reply("b:two", "second");
    wire.reply("a:one", { value: "first" });
    await expect(second).resolves.toBe("second");
    await expect(first).resolves.toEqual({ value: "first" });
  });

  it("rejects with the native failure text itself, not an Error", async () => {
    const call = invoke("store:get", {});
    wire.fail("store:get", "store not found");
    const reason = await call.catch((r: unknown) => r);
    expect(reason).toBe("store not found");
  });

  it("rejects with a plain string when no native side can take the call", async () => {
    setTransport({
      post() {
        throw new Error("handler missing");
      },
    });
    await expect(invoke("x:y")).rejects.toBe("handler missing");
  });

  it("fails at once without the injected poster, bare handler or not", async () => {
    setTransport(null);
    const posted: unknown[] = [];
    const w = window as unknown as Record<string, unknown>;
    w.webkit = { messageHandlers: { shell: { postMessage: (m: unknown) => posted.push(m) } } };
    try {
      await expect(invoke("store:get", {})).rejects.toBe("the native shell is not available");
      expect(posted).toEqual([]);
    } finally {
      delete w.webkit;
    }
  });

  it("ignores replies nobody waits for and text that is not a message", async () => {
    expect(() => receive("not json")).not.toThrow();
    const stray = JSON.stringify({ kind: "reply", id: 999, ok: true, value: 1 });
    expect(() => receive(stray)).not.toThrow();
    const call = invoke("a:b");
    wire.reply("a:b", 7);
    wire.reply("a:b", 8);
    await expect(call).resolves.toBe(7);
  });

  it("fails pending calls when the transport is replaced", async () => {
    const call = invoke("a:b");
    setTransport(new WireProbe());
    await expect(call).rejects.toBeTypeOf("string");
  });
});

// A native side that also takes calls as request bodies; each request waits for the test's answer.
class RequestProbe extends WireProbe {
  requests: { text: string; answer(text: string): void; drop(): void }[] = [];
  request(text: string) {
    return new Promise<string>((resolve, reject) => {
      this.requests.push({ text, answer: resolve, drop: () => reject(new Error("dropped")) });
    });
  }
}

describe("calls by request", () => {
  let probe: RequestProbe;
  beforeEach(() => {
    probe = new RequestProbe();
    setTransport(probe);
  });

  it("sends whole-key reads and large calls by request, and nothing overtakes them", async () => {
    const big = "é\u2028".repeat(requestThreshold);
    const read = invoke("store:get", { rid: 1, key: "playlists" });
    const write = invoke("store:set", { rid: 1, key: "playlists", value: big });
    const after = invoke("window:title");
    await settle();
    expect(probe.requests.map((r) => JSON.parse(r.text).op)).toEqual(["store:get"]);
    expect(probe.sent).toEqual([]);

    const id = JSON.parse(probe.requests[0].text).id;
    probe.requests[0].answer(JSON.stringify({ kind: "reply", id, ok: true, value: [big, true] }));
    await expect(read).resolves.toEqual([big, true]);
    await settle();
    expect(probe.requests).toHaveLength(2);
    expect(JSON.parse(probe.requests[1].text).args.value).toBe(big);
    expect(probe.sent).toEqual([]);

    // A request the native side drops leaves its call unanswered, as a dropped post does.
    probe.requests[1].drop();
    await settle();
    expect(probe.sent.map((c) => c.op)).toEqual(["window:title"]);
    probe.reply("window:title", "Main Window");
    await expect(after).resolves.toBe("Main Window");
    expect(await Promise.race([write.then(() => "answered"), settle().then(() => "waiting")])).toBe(
      "waiting",
    );
  });

  // A turn: calls that depend on one another's answers, taking effect as one call in its place.
  it("runs a turn after the calls made before it, and holds the later ones until it ends", async () => {
    const ops = () => [
      ...probe.requests.map((r) => JSON.parse(r.text).op),
      ...probe.sent.map((c) => c.op),
    ];
    const read = invoke("store:get", { rid: 1, key: "k" });
    let go!: () => void;
    const turn = inTurn(async (send) => {
      const first = await send("t:first", {});
      await new Promise<void>((resolve) => (go = resolve));
      return [first, await send("t:second", {})];
    });
    const later = invoke("b:later");
    const failing = inTurn(() => Promise.reject("refused"));
    const last = invoke("c:last");
    await settle();
    expect(ops()).toEqual(["store:get"]);

    const id = JSON.parse(probe.requests[0].text).id;
    probe.requests[0].answer(JSON.stringify({ kind: "reply", id, ok: true, value: [1, true] }));
    await read;
    await settle();
    expect(ops()).toEqual(["store:get", "t:first"]);
    probe.reply("t:first", 1);
    await settle();
    go();
    await settle();
    expect(ops()).toEqual(["store:get", "t:first", "t:second"]);
    probe.reply("t:second", 2);
    await expect(turn).resolves.toEqual([1, 2]);
    await expect(failing).rejects.toBe("refused");
    await settle();
    // A turn that fails holds nothing back.
    expect(ops()).toEqual(["store:get", "t:first", "t:second", "b:later", "c:last"]);
    probe.reply("b:later", "b");
    probe.reply("c:last", "c");
    await expect(later).resolves.toBe("b");
    await expect(last).resolves.toBe("c");
  });

  it("answers refusals by request with the same plain text", async () => {
    const read = invoke("store:get", { rid: 9, key: "x" });
    await settle();
    const id = JSON.parse(probe.requests[0].text).id;
    probe.requests[0].answer(JSON.stringify({ kind: "reply", id, ok: false, error: "denied" }));
    await expect(read.catch((r: unknown) => r)).resolves.toBe("denied");
  });
});

describe("events", () => {
  it("delivers an event to each of its listeners until they stop listening", async () => {
    const heard: unknown[] = [];
    const listening = listen<string>("delete-playlist", (e) => heard.push(["a", e.payload]));
    wire.reply("event:listen", 11);
    const unlistenA = await listening;
    const other = listen(WINDOW_FOCUS, (e) => heard.push(["focus", e.payload]));
    wire.reply("event:listen", 12);
    await other;

    receive(JSON.stringify({ kind: "event", event: "delete-playlist", payload: "PL1" }));
    receive(JSON.stringify({ kind: "event", event: "window-focus", payload: null }));
    unlistenA();
    expect(wire.last("event:unlisten").args).toEqual({ event: "delete-playlist", id: 11 });
    receive(JSON.stringify({ kind: "event", event: "delete-playlist", payload: "PL2" }));
    receive(JSON.stringify({ kind: "event", event: "unheard", payload: 1 }));

    expect(heard).toEqual([
      ["a", "PL1"],
      ["focus", null],
    ]);
  });

  it("delivers to every listener even when an earlier one throws", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const heard: string[] = [];
    const failing = listen(WINDOW_FOCUS, () => {
      throw new Error("listener broke");
    });
    wire.reply("event:listen", 21);
    await failing;
    const healthy = listen(WINDOW_FOCUS, () => heard.push("second"));
    wire.reply("event:listen", 22);
    await healthy;

    const event = JSON.stringify({ kind: "event", event: "window-focus", payload: true });
    expect(() => receive(event)).not.toThrow();
    expect(heard).toEqual(["second"]);
    expect(error).toHaveBeenCalledWith(new Error("listener broke"));
    error.mockRestore();
  });

  it("drops listeners when the transport is replaced", async () => {
    const heard: unknown[] = [];
    const listening = listen("delete-channel", (e) => heard.push(e.payload));
    wire.reply("event:listen", 1);
    await listening;
    setTransport(new WireProbe());
    receive(JSON.stringify({ kind: "event", event: "delete-channel", payload: "UC1" }));
    expect(heard).toEqual([]);
  });
});

describe("channels", () => {
  it("travels as its id and receives only its own messages, until closed", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const first = new Channel((m) => a.push(m));
    const second = new Channel((m) => b.push(m));
    invoke("updater:download", { rid: 3, onEvent: first }).catch(() => {});
    expect(wire.last("updater:download").args).toEqual({
      rid: 3,
      onEvent: { __channel: first.id },
    });

    receive(JSON.stringify({ kind: "channel", channel: first.id, message: { event: "Started" } }));
    receive(JSON.stringify({ kind: "channel", channel: second.id, message: 2 }));
    first.close();
    receive(JSON.stringify({ kind: "channel", channel: first.id, message: { event: "Finished" } }));
    expect(a).toEqual([{ event: "Started" }]);
    expect(b).toEqual([2]);
  });

  it("calls a menu item's action with the chosen id", async () => {
    const chosen: string[] = [];
    const made = Menu.new({
      items: [
        { id: "viewInBrowser", text: "View In Browser", action: (id) => chosen.push(id) },
        SEPARATOR,
        { id: "delete-playlist-PL1", text: "Delete" },
      ],
    });
    const items = wire.last("menu:new").args.items as Record<string, unknown>[];
    expect(items[1]).toEqual({ separator: true });
    expect(items[2]).toEqual({ id: "delete-playlist-PL1", text: "Delete" });
    wire.reply("menu:new", 5);
    const menu = await made;
    let closed = false;
    const popped = menu.popup().then(() => (closed = true));
    expect(wire.last("menu:popup").args).toEqual({ rid: 5 });
    const action = (items[0].action as { __channel: number }).__channel;
    const send = (message: string) =>
      receive(JSON.stringify({ kind: "channel", channel: action, message }));
    send("delete-playlist-PL1");
    send("viewInBrowser");
    expect(chosen).toEqual(["viewInBrowser"]);
    await settle();
    expect(closed).toBe(false);

    // The popup completes once the menu has closed; closing the menu then lets its actions go.
    wire.reply("menu:popup", null);
    await popped;
    const closing = menu.close();
    expect(wire.last("resources:close").args).toEqual({ rid: 5 });
    wire.reply("resources:close", null);
    await closing;
    send("viewInBrowser");
    expect(chosen).toEqual(["viewInBrowser"]);
  });

  it("lets go of the actions of items appended later, and of a menu that could not be made", async () => {
    const chosen: string[] = [];
    const failed = Menu.new({ items: [{ id: "a", text: "A", action: (id) => chosen.push(id) }] });
    const lost = (wire.last("menu:new").args.items as { action: { __channel: number } }[])[0];
    wire.fail("menu:new", "no menus");
    await expect(failed).rejects.toBe("no menus");
    receive(JSON.stringify({ kind: "channel", channel: lost.action.__channel, message: "a" }));

    const made = Menu.new();
    wire.reply("menu:new", 6);
    const menu = await made;
    const appended = menu.append({ id: "b", text: "B", action: (id) => chosen.push(id) });
    const item = (wire.last("menu:append").args.items as { action: { __channel: number } }[])[0];
    wire.reply("menu:append", null);
    await appended;
    const closing = menu.close();
    wire.reply("resources:close", null);
    await closing;
    receive(JSON.stringify({ kind: "channel", channel: item.action.__channel, message: "b" }));
    expect(chosen).toEqual([]);
  });
});

describe("http", () => {
  it("sends the request, then reads status, headers and body", async () => {
    const pending = fetch("https://www.example.test/p?list=1", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: "{}",
    });
    expect(wire.last("http:fetch").args).toEqual({
      method: "POST",
      url: "https://www.example.test/p?list=1",
      headers: [["Content-Type", "application/json"]],
      body: "{}",
    });
    wire.reply("http:fetch", 40);
    await settle();
    expect(wire.last("http:fetch-send").args).toEqual({ rid: 40 });
    wire.reply("http:fetch-send", {
      status: 404,
      statusText: "Not Found",
      url: "https://www.example.test/p?list=1",
      headers: [["content-type", "application/json"]],
      rid: 41,
    });
    const response = await pending;
    expect([response.status, response.statusText, response.ok]).toEqual([404, "Not Found", false]);
    expect(response.headers.get("Content-Type")).toBe("application/json");
    const body = response.json();
    expect(wire.last("http:fetch-read-body").args).toEqual({ rid: 41 });
    wire.reply("http:fetch-read-body", '{"a":1}');
    await expect(body).resolves.toEqual({ a: 1 });
  });

  it("passes a refused request's failure text through unchanged", async () => {
    const pending = fetch("https://elsewhere.test/");
    wire.fail("http:fetch", "url not allowed on the configured scope: https://elsewhere.test/");
    await expect(pending).rejects.toBe(
      "url not allowed on the configured scope: https://elsewhere.test/",
    );
  });

  it("cancels the native request when the signal aborts", async () => {
    const controller = new AbortController();
    const pending = fetch("https://www.example.test/", { signal: controller.signal });
    wire.reply("http:fetch", 9);
    await settle();
    controller.abort();
    expect(wire.last("http:fetch-cancel").args).toEqual({ rid: 9 });
    wire.fail("http:fetch-send", "connection reset");
    await expect(pending).rejects.toBe("Request canceled");

    const aborted = new AbortController();
    aborted.abort();
    const before = wire.sent.length;
    await expect(fetch("https://www.example.test/", { signal: aborted.signal })).rejects.toBe(
      "Request canceled",
    );
    expect(wire.sent.length).toBe(before);
  });

  it.each([
    { stage: "request made, not sent", answered: ["http:fetch"], released: 9 },
    { stage: "answered, body not read", answered: ["http:fetch", "http:fetch-send"], released: 10 },
  ])("an abort once the $stage releases the native resource", async ({ answered, released }) => {
    const controller = new AbortController();
    const pending = fetch("https://www.example.test/", { signal: controller.signal });
    const answers: Record<string, unknown> = {
      "http:fetch": 9,
      "http:fetch-send": { status: 200, statusText: "OK", url: "", headers: [], rid: 10 },
    };
    for (const [i, op] of answered.entries()) {
      if (i > 0) await settle();
      wire.reply(op, answers[op]);
    }
    // the abort lands while the last answer is still on its way to the caller
    controller.abort();
    await expect(pending).rejects.toBe("Request canceled");
    expect(wire.last("resources:close").args).toEqual({ rid: released });
    // a request released before it was sent is never sent afterwards
    expect(wire.sent.filter((c) => c.op === "http:fetch-send").length).toBe(answered.length - 1);
  });
});

describe("drag regions", () => {
  const press = (target: Element, type: "mousedown" | "mouseup", detail: number, x = 5) =>
    target.dispatchEvent(
      new MouseEvent(type, { bubbles: true, button: 0, detail, clientX: x, clientY: 5 }),
    );

  it.each([
    { attribute: "", onChild: false, ops: ["window:start-dragging"] },
    { attribute: "true", onChild: false, ops: ["window:start-dragging"] },
    { attribute: "false", onChild: false, ops: [] },
    { attribute: "", onChild: true, ops: [] },
  ])("press on region=$attribute child=$onChild", ({ attribute, onChild, ops }) => {
    document.body.innerHTML = `<nav data-shell-drag-region="${attribute}"><span>t</span></nav>`;
    const stop = installDragRegions();
    const target = onChild ? document.querySelector("span")! : document.querySelector("nav")!;
    press(target, "mousedown", 1);
    stop();
    expect(wire.sent.map((c) => c.op)).toEqual(ops);
  });

  it("toggles maximize on a double click released where it was pressed", () => {
    document.body.innerHTML = `<nav data-shell-drag-region></nav>`;
    const stop = installDragRegions();
    const nav = document.querySelector("nav")!;
    press(nav, "mousedown", 2);
    press(nav, "mouseup", 2, 9);
    press(nav, "mousedown", 2);
    press(nav, "mouseup", 2);
    stop();
    expect(wire.sent.map((c) => c.op)).toEqual(["window:internal-toggle-maximize"]);
  });
});
