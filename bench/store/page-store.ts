// The page's own store accessors, bundled into the benchmark's page beside the application's copy.
// This copy speaks on a wire of its own: every call goes by request, so its answers come back as
// responses and never pass through the application's receiver, and the application's calls never
// reach this copy.
import { load } from "../../shell/page/store";
import { receive, setTransport, type Transport } from "../../shell/page/transport";

type BenchWindow = Window & {
  __shell_request: (text: string) => Promise<string>;
  __bench_store: { load: typeof load; sent: number; received: number };
};
const w = window as unknown as BenchWindow;
const figures = { load, sent: 0, received: 0 };
const request = async (text: string) => {
  figures.sent += text.length;
  const answer = await w.__shell_request(text);
  figures.received += answer.length;
  return answer;
};
const wire: Transport = {
  post(text) {
    request(text).then(receive, () => {});
  },
  request,
};
setTransport(wire);
w.__bench_store = figures;
