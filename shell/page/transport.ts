// The one place that speaks the page <-> native wire (docs/ipc.md).

export interface Transport {
  post(text: string): void;
  // Sends the call as the body of a request whose response is the reply's text. Calls with large
  // bodies or large answers go this way when it is there: WebKit carries a script call's string
  // argument far slower than a response body.
  request?(text: string): Promise<string>;
}

// Calls whose text is at least this long go by request; so do reads of a whole store key.
export const requestThreshold = 64 * 1024;
const answeredLarge = new Set(["store:get"]);

type Reply =
  | { kind: "reply"; id: number; ok: true; value: unknown }
  | { kind: "reply"; id: number; ok: false; error: string };
type EventMessage = { kind: "event"; event: string; payload: unknown };
type ChannelMessage = { kind: "channel"; channel: number; message: unknown };
type Incoming = Reply | EventMessage | ChannelMessage;

interface Pending {
  raw: boolean;
  resolve(value: unknown): void;
  reject(reason: string): void;
}

export interface SendOptions {
  // Send this call by request even when it is small (when the transport has requests).
  request?: boolean;
  // Resolve with the reply's whole text as well as its value.
  raw?: boolean;
}

// What a call sent with `raw` resolves with: the value, the whole text of the reply it came in,
// and the call's id as written in that reply.
export interface RawReply {
  value: unknown;
  text: string;
  id: number;
}

type ShellWindow = Window & {
  __shell_post?: (text: string) => void;
  __shell_request?: (text: string) => Promise<string>;
  __shell_receive?: (text: string) => void;
};

// Only the injected poster adds the page token; the native side leaves a message without it
// unanswered, so a call with no poster fails at once instead of waiting for ever.
const nativeTransport: Transport = {
  post(text) {
    const w = globalThis as unknown as ShellWindow;
    if (typeof w.__shell_post !== "function") throw "the native shell is not available";
    w.__shell_post(text);
  },
  request(text) {
    const w = globalThis as unknown as ShellWindow;
    if (typeof w.__shell_request !== "function") throw "the native shell is not available";
    return w.__shell_request(text);
  },
};

let transport: Transport = nativeTransport;
// Calls go to the native side in the order they were made. While a call sent by request is on its
// way, later calls wait behind it, so none overtakes it.
let queue: Promise<void> = Promise.resolve();
let queued = 0;
let nextCallId = 1;
let nextChannelId = 1;
const pending = new Map<number, Pending>();
const eventHandlers = new Map<string, Map<number, (payload: unknown) => void>>();
const channelHandlers = new Map<number, (message: unknown) => void>();

export function setTransport(next: Transport | null): void {
  const replacement = next ?? nativeTransport;
  if (replacement === transport) return;
  transport = replacement;
  for (const p of pending.values()) p.reject("the transport was replaced");
  pending.clear();
  dropHandlers();
}

// Forgets every event listener and channel on the page side.
export function dropHandlers(): void {
  eventHandlers.clear();
  channelHandlers.clear();
}

export function describe(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export type Send = typeof send;

export function send(
  op: string,
  args: unknown,
  options: SendOptions & { raw: true },
): Promise<RawReply>;
export function send(op: string, args: unknown, options?: SendOptions): Promise<unknown>;
export function send(op: string, args: unknown, options: SendOptions = {}): Promise<unknown> {
  return call(op, args, options, false);
}

// A call that goes at once, whatever waits in the queue: only for the calls of the turn that holds
// the queue (see inTurn).
function sendNow(op: string, args: unknown, options: SendOptions = {}): Promise<unknown> {
  return call(op, args, options, true);
}

function call(op: string, args: unknown, options: SendOptions, now: boolean): Promise<unknown> {
  const id = nextCallId++;
  return new Promise<unknown>((resolve, reject) => {
    pending.set(id, { raw: options.raw === true, resolve, reject });
    const fail = (reason: unknown) => {
      if (pending.delete(id)) reject(describe(reason));
    };
    let text: string;
    try {
      text = JSON.stringify({ id, op, args });
    } catch (reason) {
      fail(reason);
      return;
    }
    const via = transport;
    const byRequest =
      via.request !== undefined &&
      (options.request === true || answeredLarge.has(op) || text.length >= requestThreshold);
    const go = async () => {
      if (!byRequest) return via.post(text);
      // Throws here when there is no native side at all: the call fails.
      const answered = via.request!(text);
      let answer: string;
      try {
        answer = await answered;
      } catch {
        // Dropped by the native side, as an unanswerable post is: the call stays unanswered. A
        // turn's call fails instead, so that the turn ends and the calls held behind it go.
        if (now) throw "the call was not answered";
        return;
      }
      receive(answer);
    };
    if (now || (!byRequest && queued === 0)) {
      go().catch(fail);
      return;
    }
    queued++;
    queue = queue
      .then(go)
      .catch(fail)
      .finally(() => {
        queued--;
      });
  });
}

// Runs `turn` in the calls' order, as if it were one call: once every call made before it has been
// sent and every request among them answered, and holds every call made after it back until the
// promise it returns settles. The calls of the turn itself go through the `send` it is handed, at
// once. For a caller whose next call depends on the answer to its last, and that must still take
// effect before anything made after it.
export function inTurn<T>(turn: (send: Send) => Promise<T>): Promise<T> {
  const run = () => {
    try {
      return turn(sendNow as Send);
    } catch (reason) {
      return Promise.reject(reason as Error);
    }
  };
  const idle = queued === 0;
  queued++;
  // With nothing waiting, the turn starts at once, so its first call is sent as the caller makes it.
  const result = idle ? run() : queue.then(run);
  queue = result
    .then(
      () => {},
      () => {},
    )
    .finally(() => {
      queued--;
    });
  return result;
}

export function receive(text: string): void {
  let message: Incoming;
  try {
    message = JSON.parse(text) as Incoming;
  } catch {
    return;
  }
  if (message === null || typeof message !== "object") return;
  switch (message.kind) {
    case "reply": {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (!message.ok) waiting.reject(describe(message.error));
      else if (waiting.raw) waiting.resolve({ value: message.value, text, id: message.id });
      else waiting.resolve(message.value);
      return;
    }
    case "event": {
      const handlers = eventHandlers.get(message.event);
      if (!handlers) return;
      // Listeners are independent of one another: one that throws costs the others nothing.
      for (const handler of [...handlers.values()]) {
        try {
          handler(message.payload);
        } catch (failure) {
          console.error(failure);
        }
      }
      return;
    }
    case "channel": {
      channelHandlers.get(message.channel)?.(message.message);
      return;
    }
  }
}

export function openChannel(handler: (message: unknown) => void): number {
  const id = nextChannelId++;
  channelHandlers.set(id, handler);
  return id;
}

export function closeChannel(id: number): void {
  channelHandlers.delete(id);
}

export function addEventHandler(
  event: string,
  listenerId: number,
  handler: (payload: unknown) => void,
): void {
  let handlers = eventHandlers.get(event);
  if (!handlers) {
    handlers = new Map();
    eventHandlers.set(event, handlers);
  }
  handlers.set(listenerId, handler);
}

export function removeEventHandler(event: string, listenerId: number): void {
  const handlers = eventHandlers.get(event);
  if (!handlers) return;
  handlers.delete(listenerId);
  if (handlers.size === 0) eventHandlers.delete(event);
}

if (typeof window !== "undefined") {
  (window as ShellWindow).__shell_receive = receive;
}
