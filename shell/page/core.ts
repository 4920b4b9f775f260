import { closeChannel, openChannel, send } from "./transport";

// Failures of native calls arrive as plain strings, never as Error objects.
export function invoke<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return send(op, args) as Promise<T>;
}

// A stream of messages from native code; passed inside `args`, it travels as {"__channel": id}.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = openChannel((message) => this.onmessage(message as T));
  }

  close(): void {
    closeChannel(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

// A native object that the page refers to by its resource id.
export class Resource {
  readonly rid: number;

  constructor(rid: number) {
    this.rid = rid;
  }
}
