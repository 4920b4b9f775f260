import { invoke } from "./core";

export interface FetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string | null;
  signal?: AbortSignal;
}

export interface ShellResponse {
  status: number;
  statusText: string;
  ok: boolean;
  url: string;
  headers: Headers;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

interface SentResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const CANCELED = "Request canceled";

// A request never sent, or a body never read, stays with the native side until the page goes.
function release(rid: number): void {
  void invoke("resources:close", { rid }).catch(() => {});
}

export async function fetch(url: string, init: FetchInit = {}): Promise<ShellResponse> {
  const signal = init.signal;
  if (signal?.aborted) throw CANCELED;

  const rid = await invoke<number>("http:fetch", {
    method: init.method ?? "GET",
    url,
    headers: Object.entries(init.headers ?? {}),
    body: init.body ?? null,
  });

  const cancel = () => {
    void invoke("http:fetch-cancel", { rid }).catch(() => {});
  };
  if (signal?.aborted) {
    release(rid);
    throw CANCELED;
  }
  signal?.addEventListener("abort", cancel, { once: true });

  let sent: SentResponse;
  try {
    sent = await invoke<SentResponse>("http:fetch-send", { rid });
  } catch (reason) {
    throw signal?.aborted ? CANCELED : reason;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
  if (signal?.aborted) {
    release(sent.rid);
    throw CANCELED;
  }

  const headers = new Headers();
  for (const [name, value] of sent.headers) {
    try {
      headers.append(name, value);
    } catch {
      // a header the page's Headers cannot hold is left out rather than failing the response
    }
  }

  let body: Promise<string> | undefined;
  const text = () => {
    body ??= invoke<string>("http:fetch-read-body", { rid: sent.rid });
    return body;
  };

  return {
    status: sent.status,
    statusText: sent.statusText,
    ok: sent.status >= 200 && sent.status < 300,
    url: sent.url,
    headers,
    text,
    json: async () => JSON.parse(await text()) as unknown,
  };
}
