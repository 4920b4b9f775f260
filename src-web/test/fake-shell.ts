import { dropHandlers, receive, setTransport, type Transport } from "@shell/page/transport";

export interface Call {
  op: string;
  args: Record<string, unknown>;
}

export interface FakeRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
}

export interface FakeAnswer {
  status?: number;
  statusText?: string;
  url?: string;
  headers?: Record<string, string>;
  body?: string;
}

// Answers a request, or throws a string to fail it the way the native client does.
export type HttpAnswerer = (request: FakeRequest) => FakeAnswer | Promise<FakeAnswer>;

type Handler = (args: Record<string, unknown>) => unknown;

interface FakeStore {
  path: string;
  autoSave: boolean;
  saves: number;
}

interface OpenRequest {
  request: FakeRequest;
  answer?: Promise<FakeAnswer>;
  canceled: boolean;
  cancel?: (reason: string) => void;
}

const clone = <T>(value: T): T =>
  value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);

// A stand-in for the native side: it speaks the real wire protocol, answers
// asynchronously, keeps stores in memory and records every call.
export class FakeShell implements Transport {
  calls: Call[] = [];
  http: HttpAnswerer = (request) => {
    throw `no fixture for ${request.method} ${request.url}`;
  };
  confirmAnswer = true;
  updaterCheck: () => unknown = () => null;
  updaterDownload: (send: (event: unknown) => void) => unknown = () => null;
  updaterInstall: () => unknown = () => null;

  private readonly data = new Map<string, Map<string, unknown>>();
  private readonly stores = new Map<number, FakeStore>();
  private readonly storeIds = new Map<string, number>();
  private readonly requests = new Map<number, OpenRequest>();
  private readonly bodies = new Map<number, string>();
  private readonly listeners = new Map<number, string>();
  /** Menus the page made and has not closed. */
  readonly menus = new Set<number>();
  /** Resource ids of the updates that checks found and the page has not released. */
  readonly updates = new Set<number>();
  private readonly failures = new Map<string, string[]>();
  private readonly overrides = new Map<string, Handler>();
  private nextId = 1;

  post(text: string): void {
    const { id, op, args } = JSON.parse(text) as { id: number; op: string } & {
      args: Record<string, unknown>;
    };
    this.calls.push({ op, args });
    const failure = this.failures.get(op)?.shift();
    void Promise.resolve()
      .then(() => {
        if (failure !== undefined) throw failure;
        return (this.overrides.get(op) ?? this.handle(op))(args);
      })
      .then(
        (value) => this.deliver({ kind: "reply", id, ok: true, value: value ?? null }),
        (error) => {
          const text = typeof error === "string" ? error : String(error);
          this.deliver({ kind: "reply", id, ok: false, error: text });
        },
      );
  }

  /** The next call of `op` fails with `error` (a plain string, as the native side sends it). */
  failNext(op: string, error: string): void {
    const queue = this.failures.get(op) ?? [];
    queue.push(error);
    this.failures.set(op, queue);
  }

  /** Replaces the answer of `op` until reset. */
  answer(op: string, handler: Handler): void {
    this.overrides.set(op, handler);
  }

  /** Sends an app event to every page listener of that name, as the native side does. */
  emit(event: string, payload: unknown = null): void {
    if (![...this.listeners.values()].includes(event)) return;
    this.deliver({ kind: "event", event, payload });
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((name) => name === event).length;
  }

  callsOf(op: string): Call[] {
    return this.calls.filter((call) => call.op === op);
  }

  /** The contents of a store by name, as the native store holds them. */
  storeData(path = "app-data.json"): Map<string, unknown> {
    let contents = this.data.get(path);
    if (!contents) {
      contents = new Map();
      this.data.set(path, contents);
    }
    return contents;
  }

  saves(path = "app-data.json"): number {
    const rid = this.storeIds.get(path);
    return rid === undefined ? 0 : (this.stores.get(rid)?.saves ?? 0);
  }

  /** Forgets everything but the open store handles, which stay valid (the page opens once). */
  reset(): void {
    this.calls = [];
    this.http = (request) => {
      throw `no fixture for ${request.method} ${request.url}`;
    };
    this.confirmAnswer = true;
    this.updaterCheck = () => null;
    this.updates.clear();
    this.updaterDownload = () => null;
    this.updaterInstall = () => null;
    this.data.clear();
    for (const store of this.stores.values()) store.saves = 0;
    this.requests.clear();
    this.bodies.clear();
    this.listeners.clear();
    this.menus.clear();
    this.failures.clear();
    this.overrides.clear();
    setTransport(this);
    dropHandlers();
  }

  private deliver(message: unknown): void {
    receive(JSON.stringify(message));
  }

  private channel(args: Record<string, unknown>, name: string): number {
    const value = args[name] as { __channel?: unknown } | undefined;
    if (typeof value?.__channel !== "number") throw `${name} is not a channel`;
    return value.__channel;
  }

  private store(args: Record<string, unknown>): FakeStore {
    const store = this.stores.get(args.rid as number);
    if (!store) throw "unknown store resource";
    return store;
  }

  private handle(op: string): Handler {
    switch (op) {
      case "store:load":
        return ({ path, autoSave }) => {
          const name = String(path);
          let rid = this.storeIds.get(name);
          if (rid === undefined) {
            rid = this.nextId++;
            this.storeIds.set(name, rid);
            this.stores.set(rid, { path: name, autoSave: Boolean(autoSave), saves: 0 });
          }
          return rid;
        };
      case "store:get":
        return (args) => {
          const contents = this.storeData(this.store(args).path);
          const key = String(args.key);
          return contents.has(key) ? [clone(contents.get(key)), true] : [null, false];
        };
      case "store:set":
        return (args) => {
          this.storeData(this.store(args).path).set(String(args.key), clone(args.value));
        };
      case "store:save":
        return (args) => {
          this.store(args).saves += 1;
        };
      case "http:fetch":
        return ({ method, url, headers, body }) => {
          const rid = this.nextId++;
          this.requests.set(rid, {
            request: {
              method: String(method),
              url: String(url),
              headers: Object.fromEntries(headers as [string, string][]),
              body: (body as string | null) ?? null,
            },
            canceled: false,
          });
          return rid;
        };
      case "http:fetch-send":
        return async ({ rid }) => {
          const open = this.requests.get(rid as number);
          if (!open) throw "unknown request";
          if (open.canceled) throw "Request canceled";
          const canceled = new Promise<never>((_, reject) => (open.cancel = reject));
          const answer = await Promise.race([
            Promise.resolve().then(() => this.http(open.request)),
            canceled,
          ]);
          const bodyRid = this.nextId++;
          this.bodies.set(bodyRid, answer.body ?? "");
          return {
            status: answer.status ?? 200,
            statusText: answer.statusText ?? "OK",
            url: answer.url ?? open.request.url,
            headers: Object.entries(answer.headers ?? {}),
            rid: bodyRid,
          };
        };
      case "http:fetch-read-body":
        return ({ rid }) => {
          const body = this.bodies.get(rid as number);
          if (body === undefined) throw "unknown response";
          this.bodies.delete(rid as number);
          return body;
        };
      case "http:fetch-cancel":
        return ({ rid }) => {
          const open = this.requests.get(rid as number);
          if (!open) return;
          open.canceled = true;
          open.cancel?.("Request canceled");
        };
      case "resources:close":
        return ({ rid }) => {
          const id = rid as number;
          if (
            !this.requests.delete(id) &&
            !this.bodies.delete(id) &&
            !this.menus.delete(id) &&
            !this.updates.delete(id)
          )
            throw "resource not found";
        };
      case "event:listen":
        return ({ event }) => {
          const id = this.nextId++;
          this.listeners.set(id, String(event));
          return id;
        };
      case "event:unlisten":
        return ({ id }) => {
          this.listeners.delete(id as number);
        };
      case "menu:new":
        return () => {
          const rid = this.nextId++;
          this.menus.add(rid);
          return rid;
        };
      case "menu:append":
      case "menu:popup":
      case "opener:open-url":
      case "window:set-always-on-top":
      case "window:start-dragging":
      case "window:internal-toggle-maximize":
        return () => null;
      case "dialog:confirm":
        return () => this.confirmAnswer;
      case "updater:check":
        return async () => {
          const found = await this.updaterCheck();
          const rid = (found as { rid?: unknown } | null)?.rid;
          if (typeof rid === "number") this.updates.add(rid);
          return found;
        };
      case "updater:download":
        return (args) => {
          const channel = this.channel(args, "onEvent");
          return this.updaterDownload((message) =>
            this.deliver({ kind: "channel", channel, message }),
          );
        };
      case "updater:install":
        return () => this.updaterInstall();
      case "process:restart":
        return () => new Promise(() => {});
      default:
        return () => {
          throw `unknown operation ${op}`;
        };
    }
  }

  /** Sends a message on a page channel, as a native service streaming data does. */
  sendOnChannel(channel: number, message: unknown): void {
    this.deliver({ kind: "channel", channel, message });
  }
}

export const fakeShell = new FakeShell();

export function installFakeShell(): FakeShell {
  fakeShell.reset();
  return fakeShell;
}
