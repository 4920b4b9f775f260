// A refresh pass over 200 playlists and 200 channels against a local stand-in for the site, run
// with the page's own modules in Node (not in the web view: bench/refresh/window.mjs measures the
// application's pass in the real window).
//
// The site answers on loopback HTTP after a fixed latency per request (80 ms unless LATENCY_MS
// says otherwise); a tenth of the collections hold a new video, so their pass imports them again
// (page and browse pages). Paging pauses are zero, as in bench/import. The store is the test
// shell's in-memory one. Prints the total time, the requests sent, the peak Node heap over the
// baseline, and the total against the requests' summed latency (the floor of a pass that sends
// one request at a time). Fails when the pass did not find and store exactly the new videos.
//
// Run from src-web/:  npx vite-node ../bench/refresh/passes.ts

import http from "node:http";
import type { AddressInfo } from "node:net";
import { installFakeShell } from "@/test/fake-shell";
import {
  channelPageData,
  channelVideo,
  continuationAnswer,
  continuationItem,
  innerTubeConfig,
  playlistFirstPage,
  playlistVideo,
  sitePage,
  videoFixtures,
} from "@/test/site-data";
import type { Clock, HttpFetch, SiteIo } from "@/lib/site-io";

const LATENCY_MS = Number(process.env.LATENCY_MS ?? 80);
const PLAYLISTS = 200;
const CHANNELS = 200;
const PLAYLIST_VIDEOS = { first: 100, browse: 50 };
const CHANNEL_VIDEOS = { first: 30, browse: 30 };

const fresh = (n: number) => n % 10 === 0; // a tenth hold a new video
const playlistId = (n: number) => `PLbench${n}`;
const channelId = (n: number) => `UCbench${n}`;

// What the site holds now, and what the store held before: the same but for the new video.
function videosOf(prefix: string, count: number, withNew: boolean) {
  const ids = videoFixtures(`${prefix}-`, count).map((v) => v.id);
  return withNew ? [`${prefix}-new`, ...ids.slice(0, count - 1)] : ids;
}

const config = innerTubeConfig();
const pages = new Map<string, string>();
const answers = new Map<string, string>();
const storedPlaylists = [];
const storedChannels = [];
const record = (id: string, ids: string[]) => ({
  id,
  title: `Bench ${id}`,
  items: ids.map((v) => ({ id: v, title: `Video ${v}`, thumbnail: "", duration: "4:20" })),
  unreadCount: 0,
  lastUpdated: 1,
});

for (let n = 0; n < PLAYLISTS; n++) {
  const id = playlistId(n);
  const total = PLAYLIST_VIDEOS.first + PLAYLIST_VIDEOS.browse;
  const now = videosOf(id, total, fresh(n));
  const entries = (ids: string[], token?: string) => [
    ...ids.map((v) => playlistVideo({ id: v })),
    ...(token ? [continuationItem(token)] : []),
  ];
  const first = now.slice(0, PLAYLIST_VIDEOS.first);
  const data = playlistFirstPage({
    entries: entries(first, `${id}-t1`),
    headerTitle: `Bench ${id}`,
    metadataTitle: `Bench ${id}`,
  });
  const page = sitePage({ data, config });
  for (const host of ["youtube.com", "www.youtube.com"])
    pages.set(`${host}/playlist?list=${id}`, page);
  answers.set(`browseId:VL${id}`, JSON.stringify(data));
  answers.set(
    `${id}-t1`,
    JSON.stringify(continuationAnswer(entries(now.slice(PLAYLIST_VIDEOS.first)))),
  );
  storedPlaylists.push(record(id, videosOf(id, total, false)));
}
for (let n = 0; n < CHANNELS; n++) {
  const id = channelId(n);
  const total = CHANNEL_VIDEOS.first + CHANNEL_VIDEOS.browse;
  const now = videosOf(id, total, fresh(n));
  const first = [
    ...now.slice(0, CHANNEL_VIDEOS.first).map((v) => channelVideo({ id: v })),
    continuationItem(`${id}-t1`),
  ];
  const page = sitePage({
    data: channelPageData({ id, title: `Bench ${id}`, entries: first }),
    config,
  });
  pages.set(`www.youtube.com/channel/${id}/videos`, page);
  answers.set(
    `${id}-t1`,
    JSON.stringify(
      continuationAnswer(now.slice(CHANNEL_VIDEOS.first).map((v) => channelVideo({ id: v }))),
    ),
  );
  storedChannels.push(record(id, videosOf(id, total, false)));
}

// The site: every answer after the latency; pages by host and path, browse answers by token.
let requests = 0;
const server = http.createServer((req, res) => {
  requests++;
  let body = "";
  req.on("data", (chunk) => (body += chunk));
  req.on("end", () => {
    setTimeout(() => {
      const host = String(req.headers["x-site-host"]);
      let answer: string | undefined;
      if (req.method === "POST") {
        const sent = JSON.parse(body) as { continuation?: string; browseId?: string };
        answer = answers.get(sent.continuation ?? `browseId:${sent.browseId}`);
      } else {
        answer = pages.get(`${host}${req.url}`);
      }
      if (answer === undefined) {
        res.writeHead(404, { "content-type": "text/plain" }).end("not here");
        return;
      }
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(answer);
    }, LATENCY_MS);
  });
});
await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
const { port } = server.address() as AddressInfo;
const agent = new http.Agent({ keepAlive: true, maxSockets: 16 });

// The shell's HTTP client as the site reader sees it, sent to the local site instead.
const siteHttp: HttpFetch = (url, init) =>
  new Promise((resolve, reject) => {
    const target = new URL(url);
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        agent,
        method: init?.method ?? "GET",
        path: target.pathname + target.search,
        headers: { ...init?.headers, "x-site-host": target.host },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        const body = new Promise<string>((done, fail) => {
          res.on("end", () => done(Buffer.concat(chunks).toString("utf8")));
          res.on("error", fail);
        });
        resolve({
          status: res.statusCode ?? 0,
          statusText: res.statusMessage ?? "",
          ok: (res.statusCode ?? 0) >= 200 && (res.statusCode ?? 0) < 300,
          text: () => body,
        });
      },
    );
    req.on("error", (e) => reject(String(e)));
    init?.signal?.addEventListener("abort", () => req.destroy());
    req.end(init?.body ?? undefined);
  });

const clock: Clock = {
  now: () => Date.now(),
  sleep: async () => {},
  after: (ms, fire) => {
    const timer = setTimeout(fire, ms);
    return () => clearTimeout(timer);
  },
};
const io: SiteIo = { http: siteHttp, clock };

// The store opens when its module loads: the test shell must be in place first.
const shell = installFakeShell();
shell.storeData().set("playlists", storedPlaylists);
shell.storeData().set("channels", storedChannels);
const { refreshAllChannels, refreshAllPlaylists } = await import("@/lib/refresh");
const { getChannels, getPlaylists } = await import("@/lib/store");

const errors: unknown[][] = [];
console.error = (...args: unknown[]) => void errors.push(args);
const collect = (globalThis as { gc?: () => void }).gc;
collect?.();
const baseline = process.memoryUsage().heapUsed;
let peak = baseline;
const sampler = setInterval(() => {
  peak = Math.max(peak, process.memoryUsage().heapUsed);
}, 2);

const cpuBefore = process.cpuUsage();
const started = performance.now();
const [playlistsChanged, channelsChanged] = await Promise.all([
  refreshAllPlaylists(io),
  refreshAllChannels(io),
]);
const total = performance.now() - started;
const cpu = process.cpuUsage(cpuBefore);
clearInterval(sampler);
peak = Math.max(peak, process.memoryUsage().heapUsed);
server.close();
agent.destroy();

// What must have happened: every collection looked at, the new ones imported and marked.
const marked = (list: { id: string; unreadCount: number; items: { id: string }[] }[]) =>
  list.filter((r) => r.unreadCount === 1 && r.items[0]?.id === `${r.id}-new`).length;
const newPlaylists = marked(await getPlaylists());
const newChannels = marked(await getChannels());
const expectedNew = PLAYLISTS / 10;
const expectedRequests =
  // one page per collection; a new one is imported again: its page and its browse pages
  PLAYLISTS + CHANNELS + (PLAYLISTS / 10) * 3 + (CHANNELS / 10) * 2;
if (errors.length > 0) throw new Error(`the pass logged failures: ${JSON.stringify(errors[0])}`);
if (!playlistsChanged || !channelsChanged) throw new Error("a pass reported no change");
if (newPlaylists !== expectedNew || newChannels !== CHANNELS / 10) {
  throw new Error(
    `marked ${newPlaylists} playlists and ${newChannels} channels, not ${expectedNew} each`,
  );
}
if (requests !== expectedRequests)
  throw new Error(`${requests} requests sent, ${expectedRequests} expected`);

const summed = requests * LATENCY_MS;
console.log(
  `refresh pass, the page's modules in Node (in-memory test store): ${PLAYLISTS} playlists and ${CHANNELS} channels, a tenth with a new video, ${LATENCY_MS} ms per request`,
);
console.log(`total time                 ${total.toFixed(0)} ms`);
console.log(`requests sent              ${requests}`);
console.log(`CPU time of the modules    ${((cpu.user + cpu.system) / 1000).toFixed(0)} ms`);
console.log(
  `peak Node heap over start  ${((peak - baseline) / 1024 / 1024).toFixed(1)} MiB${collect ? "" : " (run with --expose-gc for a steadier baseline)"}`,
);
console.log(`summed latency             ${summed} ms`);
console.log(`total / summed             ${(total / summed).toFixed(2)}`);
