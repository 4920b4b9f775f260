// Import cost against the floor of parsing the same JSON alone.
//
// Builds playlist and channel pages of 1 to 4 MB in each layout of the site's video lists (the
// renderer layout and today's lockup layout), and continuation
// answers up to the import limits (500 playlist videos, 170 channel videos), then imports them
// with pauses at zero through an HTTP function that answers at once. For each size it prints
// the CPU time of one import next to the CPU time of JSON.parse over every JSON text that the
// import has to read, and their ratio; then the same for reading the page alone; last, what
// finding the page's scripts with a whole HTML parser (jsdom's DOMParser) costs instead, the
// reason the page reader scans for them itself.
//
// Run from src-web/:  NODE_OPTIONS=--expose-gc npx vite-node ../bench/import/run.ts
// (with --expose-gc each measured round starts from a collected heap, which steadies the
// figures; ROUNDS=n sets the rounds per figure, the least of which is printed)

import { JSDOM } from "jsdom";
import { importChannel } from "@/lib/channel-source";
import {
  continuationAnswer,
  continuationItem,
  innerTubeConfig,
  LAYOUT_KITS,
  scriptJson,
  sitePage,
  videoFixtures,
  type LayoutKit,
} from "@/test/site-data";
import { importPlaylist } from "@/lib/playlist-source";
import type { Clock, HttpFetch, SiteIo } from "@/lib/site-io";
import { readPage } from "@/lib/site-page";

const MB = 1024 * 1024;

const noPauses: Clock = { now: () => Date.now(), sleep: async () => {}, after: () => () => {} };

// Bulk of the shape the site sends with every item: short keys, short strings, numbers.
function siteBulk(videoId: string, units: number): unknown[] {
  return Array.from({ length: units }, (_, i) => ({
    clickTrackingParams: `CBQQ${i}xjYBGBMiEwj${videoId}Y3IDdj6-gMVhfFJBx1`,
    commandMetadata: {
      webCommandMetadata: {
        url: `/watch?v=${videoId}&pp=${i}`,
        webPageType: "WEB_PAGE_TYPE_WATCH",
        rootVe: 3832,
      },
    },
    watchEndpoint: {
      videoId,
      playlistIndex: i,
      params: "OAE%3D",
      startTimeSeconds: 0,
      loggingContext: { vssLoggingContext: { serializedContextData: "GiJQTEJDRj" } },
    },
    accessibility: { label: `Video ${videoId} by a channel ${i} views 3 weeks ago 4 minutes` },
    thumbnailOverlays: [
      { thumbnailOverlayTimeStatusRenderer: { text: { simpleText: "4:20" }, style: "DEFAULT" } },
      { thumbnailOverlayNowPlayingRenderer: { text: { runs: [{ text: "Now playing" }] } } },
    ],
  }));
}

type Kind = "playlist" | "channel";

function entry(kit: LayoutKit, kind: Kind, id: string, units: number): unknown {
  const shape = { id, extra: { menu: { items: siteBulk(id, units) } } };
  return kind === "playlist" ? kit.playlistVideo(shape) : kit.channelVideo(shape);
}

// A page of `count` videos followed by the token of the next page.
function entries(
  kit: LayoutKit,
  kind: Kind,
  prefix: string,
  count: number,
  units: number,
  next: string,
) {
  return [
    ...videoFixtures(prefix, count).map((v) => entry(kit, kind, v.id, units)),
    continuationItem(next),
  ];
}

const config = {
  ...innerTubeConfig(),
  ...Object.fromEntries(
    Array.from({ length: 400 }, (_, i) => [`FLAG_${i}`, { on: i % 2 === 0, value: `v${i}` }]),
  ),
};

// How each kind is laid out: videos per page, browse answers up to the import's limit.
const LAYOUT = {
  playlist: { perPage: 100, answers: 4 },
  channel: { perPage: 30, answers: 6 },
};

function pageData(kit: LayoutKit, kind: Kind, units: number): unknown {
  const first = entries(kit, kind, "f", LAYOUT[kind].perPage, units, "token-1");
  if (kind === "channel") {
    return kit.channelPageData({ id: "UCbench", title: "Bench", entries: first });
  }
  return kit.playlistFirstPage({ headerTitle: "Bench", metadataTitle: "Bench", entries: first });
}

interface Scenario {
  kind: Kind;
  /** The number of videos the import must return. */
  expected: number;
  page: string;
  answers: string[];
  /** Every JSON text that the import reads: the page's embedded values, the browse answers. */
  jsonTexts: string[];
}

function scenario(kit: LayoutKit, kind: Kind, targetBytes: number): Scenario {
  const size = (units: number) => JSON.stringify(pageData(kit, kind, units)).length;
  const units = Math.max(1, Math.round((targetBytes - size(0)) / (size(2) - size(1))));
  const data = pageData(kit, kind, units);
  const page = sitePage({ data, config, scripts: ["var ytplayer = {};" + "x = 1;".repeat(4000)] });
  const answers: string[] = kind === "playlist" ? [JSON.stringify(data)] : [];
  for (let n = 1; n <= LAYOUT[kind].answers; n++) {
    const list = entries(kit, kind, `c${n}-`, LAYOUT[kind].perPage, units, `token-${n + 1}`);
    answers.push(JSON.stringify(continuationAnswer(list)));
  }
  const jsonTexts = [scriptJson(data), scriptJson(config), ...answers];
  const { perPage, answers: pages } = LAYOUT[kind];
  const expected = kind === "playlist" ? perPage * (pages + 1) : perPage + 170;
  return { kind, expected, page, answers, jsonTexts };
}

function runImport(s: Scenario, io: SiteIo) {
  return s.kind === "playlist"
    ? importPlaylist("https://www.youtube.com/playlist?list=PLbench", io)
    : importChannel("https://www.youtube.com/@bench", io);
}

function answering(s: Scenario): HttpFetch {
  let browse = 0;
  return async (_url, init) => {
    if (init?.method !== "POST") browse = 0;
    const body = init?.method === "POST" ? s.answers[browse++] : s.page;
    return { status: 200, statusText: "OK", ok: true, text: async () => body };
  };
}

function cpuMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

// The least CPU time of the rounds: what the work costs when nothing else interferes.
async function measure(work: () => unknown, rounds: number): Promise<number> {
  const collect = (globalThis as { gc?: () => void }).gc;
  let least = Infinity;
  for (let i = 0; i < rounds; i++) {
    collect?.();
    const start = cpuMs();
    await work();
    least = Math.min(least, cpuMs() - start);
  }
  return least;
}

function row(cells: (string | number)[], widths: number[]): string {
  return cells.map((c, i) => String(c).padStart(widths[i])).join(" ");
}

const WIDTHS = [9, 8, 8, 10, 10, 11, 6, 10, 11, 6, 9, 8];

const { DOMParser: HtmlParser } = new JSDOM("").window;

function parsedScripts(html: string): string[] {
  const document = new HtmlParser().parseFromString(html, "text/html");
  return Array.from(document.querySelectorAll("script"), (script) => script.textContent ?? "");
}

// One line of figures; fails when the import did not read every video it was given.
async function figuresOf(kit: LayoutKit, kind: Kind, size: number, rounds: number) {
  const s = scenario(kit, kind, size * MB);
  const io: SiteIo = { http: answering(s), clock: noPauses };
  const bytes = s.page.length + s.answers.reduce((n, a) => n + a.length, 0);
  const floor = () => s.jsonTexts.forEach((t) => JSON.parse(t));
  const pageFloor = () => s.jsonTexts.slice(0, 2).forEach((t) => JSON.parse(t));

  // the sources log skipped and broken entries; only the figures matter here
  const quiet = { log: console.log, error: console.error };
  console.log = console.error = () => {};
  let videos: number;
  let figures: number[];
  try {
    videos = (await runImport(s, io)).items.length;
    figures = [
      await measure(() => runImport(s, io), rounds),
      await measure(floor, rounds),
      await measure(() => readPage(s.page), rounds),
      await measure(pageFloor, rounds),
      await measure(() => parsedScripts(s.page), Math.min(rounds, 5)),
    ];
  } finally {
    Object.assign(console, quiet);
  }
  if (videos !== s.expected) {
    throw new Error(`${kit.name} ${kind}: the import read ${videos} of ${s.expected} videos`);
  }
  const [importMs, parseMs, pageMs, pageParseMs, domMs] = figures;
  return row(
    [
      kit.name,
      kind,
      `${(s.page.length / MB).toFixed(2)} MB`,
      `${(bytes / MB).toFixed(1)} MB`,
      importMs.toFixed(1),
      parseMs.toFixed(1),
      (importMs / parseMs).toFixed(2),
      pageMs.toFixed(1),
      pageParseMs.toFixed(1),
      (pageMs / pageParseMs).toFixed(2),
      domMs.toFixed(1),
      videos,
    ],
    WIDTHS,
  );
}

async function main() {
  const rounds = Number(process.env.ROUNDS ?? 15);
  const heads = ["layout", "kind", "page", "read", "import", "JSON.parse", "ratio"];
  const pageHeads = ["page read", "page parse", "ratio", "DOMParser"];
  console.log(row([...heads, ...pageHeads, "videos"], WIDTHS));
  for (const kit of LAYOUT_KITS) {
    for (const kind of ["playlist", "channel"] as const) {
      for (const size of [1, 2, 3, 4]) console.log(await figuresOf(kit, kind, size, rounds));
    }
  }
}

main().catch((failure: unknown) => {
  console.error(failure);
  process.exit(1);
});
