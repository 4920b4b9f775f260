// The page's own store and calls, bundled into a journey's page beside the application's copy
// (see page-store.mjs). This copy speaks on the real wire with ids of its own: its posted calls are
// numbered far above the application's, so their replies, which come through the page's receiver,
// are told apart and handed to this copy; its requests are answered as responses and reach no
// receiver at all.
import { invoke } from "../../../shell/page/core";
import { load } from "../../../shell/page/store";
import { receive, setTransport, type Transport } from "../../../shell/page/transport";

type JourneyWindow = Window & {
  __shell_post: (text: string) => void;
  __shell_request: (text: string) => Promise<string>;
  __shell_receive: (text: string) => void;
  __page_store: { load: typeof load; invoke: typeof invoke; sent: unknown[] };
};
const w = window as unknown as JourneyWindow;
const first = 500000;
const last = 899999;

// Every call as it went: its operation and arguments (without a value, which may be large).
const sent: unknown[] = [];
const note = (text: string) => {
  const { op, args } = JSON.parse(text) as { op: string; args: Record<string, unknown> };
  sent.push({ op, base: "base" in args, known: args.known });
};
const wire: Transport = {
  post(text) {
    note(text);
    const call = JSON.parse(text) as { id: number };
    w.__shell_post(JSON.stringify({ ...call, id: call.id + first }));
  },
  request(text) {
    note(text);
    return w.__shell_request(text);
  },
};
setTransport(wire);

// Installed after the bundle has set its own receiver: the application's goes back in its place,
// and replies to this copy's posts are taken out on the way to it.
export function install(own: (text: string) => void): void {
  w.__shell_receive = (text) => {
    let message: { kind?: unknown; id?: unknown } | null = null;
    try {
      message = JSON.parse(text) as { kind?: unknown; id?: unknown } | null;
    } catch {
      // not for this copy
    }
    const id = message?.id;
    if (message?.kind === "reply" && typeof id === "number" && id >= first && id <= last) {
      receive(JSON.stringify({ ...message, id: id - first }));
      return;
    }
    own(text);
  };
  w.__page_store = { load, invoke, sent };
}
