import { fetch as shellFetch } from "@shell/page/http";

// What site reading needs from the outside world, so that imports can run against
// scripted answers and a virtual clock as well as against the shell.

export interface HttpInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  ok: boolean;
  text(): Promise<string>;
}

// Rejects with the client's own plain text when the request cannot be made.
export type HttpFetch = (url: string, init?: HttpInit) => Promise<HttpResponse>;

export interface Clock {
  now(): number;
  sleep(ms: number): Promise<void>;
  /** Runs `fire` once after `ms`; the returned function cancels it. */
  after(ms: number, fire: () => void): () => void;
}

export interface SiteIo {
  http: HttpFetch;
  clock: Clock;
}

export const realClock: Clock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  after: (ms, fire) => {
    const timer = setTimeout(fire, ms);
    return () => clearTimeout(timer);
  },
};

export const shellIo: SiteIo = { http: shellFetch, clock: realClock };

// The shell holds an answer's body until the page reads it. An answer that fails on its status
// is not waited for, but its body is still taken off the shell's hands in the background.
export function discardBody(response: HttpResponse): void {
  void response.text().then(
    () => undefined,
    () => undefined,
  );
}

/** An answer's body as text; a leading byte-order mark is no part of it. */
export async function bodyText(response: HttpResponse): Promise<string> {
  const text = await response.text();
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

export const TIMED_OUT = "Request timed out";

// Runs one exchange under a deadline: when it passes, the exchange is cancelled through
// its signal and the operation fails at once, whatever stage the exchange is in.
export function withDeadline<T>(
  clock: Clock,
  ms: number,
  exchange: (signal: AbortSignal) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  return new Promise<T>((resolve, reject) => {
    const cancel = clock.after(ms, () => {
      controller.abort();
      reject(new Error(TIMED_OUT));
    });
    let running: Promise<T>;
    try {
      running = exchange(controller.signal);
    } catch (failure) {
      running = Promise.reject(failure);
    }
    running.then(
      (value) => {
        cancel();
        resolve(value);
      },
      (failure: unknown) => {
        cancel();
        reject(failure);
      },
    );
  });
}
