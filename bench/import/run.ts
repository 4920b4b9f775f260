// Import cost against the floor of parsing the same JSON alone.
//
// Builds playlist and channel pages of 1 to 4 MB with the site's layout, and continuation
// answers up to the import limits, then imports them with pauses at zero through an HTTP
// function that answers at once. For each size it prints the CPU time of one import, the CPU
// time of JSON.parse over every JSON text that import has to read, and their ratio.
//
// Run from src-web/:  NODE_OPTIONS=--expose-gc npx vite-node ../bench/import/run.ts
// (with --expose-gc each measured round starts from a collected heap, which steadies the figures)

import { importChannel } from "@/lib/channel-source";
import {
  channelPageData,
  channelVideo,
  continuationAnswer,
  continuationItem,
  innerTubeConfig,
  playlistFirstPage,
  playlistVideo,
  scriptJson,
  sitePage,
  videoSpecs,
} from "@/lib/fixtures/site-data";
import { importPlaylist } from "@/lib/playlist-source";
import type { Clock, HttpFetch, SiteIo } from "@/lib/site-io";
import { readPage } from "@/lib/site-page";

const MB = 1024 * 1024;

const noPauses: Clock = { now: () => Date.now(), sleep: async () => {}, after: () => () => {} };

// Bulk of the shape the site sends with every item: short keys, short strings, numbers.
function siteBulk(videoId: string, units: number): unknown[] {
  return Array.from({ length: units }, (_, i) => ({
    clickTrackingParams: `CBQQ${i}xjYBGBMiEwj${videoId}Y3IDdj6-gMVhfFJBx1`,
    commandMetadata: { webCommandMetadata: { url: `/watch?v=${videoId}&pp=${i}`, webPageType: "WEB_PAGE_TYPE_WATCH", rootVe: 3832 } },
    watchEndpoint: { videoId, playlistIndex: i, params: "OAE%3D", startTimeSeconds: 0, loggingContext: { vssLoggingContext: { serializedContextData: "GiJQTEJDRj" } } },
    accessibility: { label: `Video ${videoId} by a channel ${i} views 3 weeks ago 4 minutes, 20 seconds` },
    thumbnailOverlays: [{ thumbnailOverlayTimeStatusRenderer: { text: { simpleText: "4:20" }, style: "DEFAULT" } }, { thumbnailOverlayNowPlayingRenderer: { text: { runs: [{ text: "Now playing" }] } } }],
  }));
}

function withBulk(entry: Record<string, unknown>, key: string, id: string, units: number) {
  const inner = key === "playlistVideoRenderer"
    ? (entry.playlistVideoRenderer as Record<string, unknown>)
    : ((entry.richItemRenderer as { content: { videoRenderer: Record<string, unknown> } }).content.videoRenderer);
  inner.menu = { items: siteBulk(id, units) };
  return entry;
}

interface Scenario {
  name: string;
  targetBytes: number;
  page: string;
  answers: string[];
  /** Every JSON text the import reads: the page's embedded values and the browse answers. */
  jsonTexts: string[];
  run(io: SiteIo): Promise<unknown>;
}

const config = { ...innerTubeConfig(), ...Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`FLAG_${i}`, { enabled: i % 2 === 0, value: `v${i}`.repeat(8) }])) };

function playlistScenario(targetBytes: number): Scenario {
  const build = (units: number) => {
    const entries = [
      ...videoSpecs("p", 100).map((v) => withBulk(playlistVideo(v), "playlistVideoRenderer", v.id, units)),
      continuationItem("token-1"),
    ];
    return { ...playlistFirstPage({ headerTitle: "Bench", entries }), metadata: { playlistMetadataRenderer: { title: "Bench" } } };
  };
  const unitBytes = JSON.stringify(build(2)).length - JSON.stringify(build(1)).length;
  const units = Math.max(1, Math.round((targetBytes - JSON.stringify(build(0)).length) / unitBytes));
  const data = build(units);
  const page = sitePage({ data, config, scripts: ["var ytplayer = ytplayer || {}; " + "window.x = 1;".repeat(2000)] });
  const answers = [JSON.stringify(data)];
  for (let n = 1; n <= 4; n++) {
    const entries = [
      ...videoSpecs(`c${n}-`, 100).map((v) => withBulk(playlistVideo(v), "playlistVideoRenderer", v.id, units)),
      continuationItem(`token-${n + 1}`),
    ];
    answers.push(JSON.stringify(continuationAnswer(entries)));
  }
  return {
    name: "playlist",
    targetBytes,
    page,
    answers,
    jsonTexts: [scriptJson(data), scriptJson(config), ...answers],
    run: (io) => importPlaylist("https://www.youtube.com/playlist?list=PLbench", io),
  };
}

function channelScenario(targetBytes: number): Scenario {
  const build = (units: number) =>
    channelPageData({
      id: "UCbench",
      title: "Bench",
      entries: [
        ...videoSpecs("f", 30).map((v) => withBulk(channelVideo(v), "richItemRenderer", v.id, units)),
        continuationItem("token-1"),
      ],
    });
  const unitBytes = JSON.stringify(build(2)).length - JSON.stringify(build(1)).length;
  const units = Math.max(1, Math.round((targetBytes - JSON.stringify(build(0)).length) / unitBytes));
  const data = build(units);
  const page = sitePage({ data, config });
  const answers: string[] = [];
  for (let n = 1; n <= 6; n++) {
    const entries = [
      ...videoSpecs(`c${n}-`, 30).map((v) => withBulk(channelVideo(v), "richItemRenderer", v.id, units)),
      continuationItem(`token-${n + 1}`),
    ];
    answers.push(JSON.stringify(continuationAnswer(entries)));
  }
  return {
    name: "channel",
    targetBytes,
    page,
    answers,
    jsonTexts: [scriptJson(data), scriptJson(config), ...answers],
    run: (io) => importChannel("https://www.youtube.com/@bench", io),
  };
}

function answering(s: Scenario): HttpFetch {
  let browse = 0;
  return async (_url, init) => {
    const body = init?.method === "POST" ? s.answers[browse++] : ((browse = 0), s.page);
    return { status: 200, statusText: "OK", ok: true, text: async () => body };
  };
}

function cpuMs(): number {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1000;
}

async function measure(work: () => unknown, rounds: number): Promise<number> {
  const times: number[] = [];
  const collect = (globalThis as { gc?: () => void }).gc;
  for (let i = 0; i < rounds; i++) {
    collect?.();
    const start = cpuMs();
    await work();
    times.push(cpuMs() - start);
  }
  // The least time of the rounds: what the work costs when nothing else on the machine interferes.
  return Math.min(...times);
}

async function main() {
  const rounds = Number(process.env.ROUNDS ?? 15);
  const quiet = { log: console.log, error: console.error };
  console.log("kind      size    bytes read   import ms   JSON.parse ms   ratio   page read ms   page JSON.parse ms   ratio");
  for (const make of [playlistScenario, channelScenario]) {
    for (const size of [1, 2, 3, 4]) {
      const s = make(size * MB);
      const io: SiteIo = { http: answering(s), clock: noPauses };
      const bytes = s.page.length + s.answers.reduce((n, a) => n + a.length, 0);
      const floor = () => s.jsonTexts.forEach((t) => JSON.parse(t));
      const pageFloor = () => s.jsonTexts.slice(0, 2).forEach((t) => JSON.parse(t));
      // the sources log skipped and broken entries; the figures are what matters here
      console.log = console.error = () => {};
      let figures: { result: unknown; importMs: number; parseMs: number; pageMs: number; pageParseMs: number };
      try {
        for (let i = 0; i < 3; i++) {
          await s.run(io);
          floor();
        }
        figures = {
          result: await s.run(io),
          importMs: await measure(() => s.run(io), rounds),
          parseMs: await measure(floor, rounds),
          pageMs: await measure(() => readPage(s.page), rounds),
          pageParseMs: await measure(pageFloor, rounds),
        };
      } finally {
        Object.assign(console, quiet);
      }
      const { result, importMs, parseMs, pageMs, pageParseMs } = figures;
      const items = (result as { items: unknown[] }).items.length;
      console.log(
        [
          s.name.padEnd(8),
          `${(s.page.length / MB).toFixed(2)} MB`.padStart(8),
          `${(bytes / MB).toFixed(1)} MB`.padStart(11),
          importMs.toFixed(1).padStart(11),
          parseMs.toFixed(1).padStart(15),
          (importMs / parseMs).toFixed(2).padStart(7),
          pageMs.toFixed(1).padStart(14),
          pageParseMs.toFixed(1).padStart(20),
          (pageMs / pageParseMs).toFixed(2).padStart(7),
          `  (${items} videos)`,
        ].join(" "),
      );
    }
  }
}

void main();
