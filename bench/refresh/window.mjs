// The refresh pass in the real window: the application's own start-up pass over 200 playlists
// and 200 channels seeded into app-data.json, against a local stand-in for the site that answers
// every page after LATENCY_MS (80 ms unless told otherwise); a tenth of the collections hold a new
// video. The stand-in serves first pages only (no further pages, so no paging pauses): a
// collection costs one check, and a new one a second request for its import.
//
// The pass starts when the sidebar mounts. The stand-in holds its first requests until the
// resident memory of the page's web process has been read (the value before), then lets the pass
// go on. The wall time runs from then to the site's last answer; VmRSS of the web process is
// sampled every 50 ms from then until SETTLE_MS after that answer, while the page reads it, and
// its CPU time is taken over the same stretch. VmHWM is the process's high-water mark since it
// started, page load included, as the kernel keeps it (updated lazily, so it may read a little
// below a sample).
//
// Fails when the pass sent no, too few or other requests than expected, when the web process
// cannot be found, when a refresh is still busy after the last answer, or when the saved library
// did not change as it should. See bench/refresh/run.
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitForUrl, waitInPage } from '../../tests/e2e/lib/app.mjs';
import { startFixtureSite } from '../../tests/e2e/lib/fixture-site.mjs';
import { libraryRoutes } from '../../tests/e2e/lib/site-library.mjs';
import { PAINTED, PICK } from '../lib/page-figures.mjs';
import {
  cpuTimeOf,
  memoryOf,
  mib,
  sampleResident,
  webProcessesOf,
} from '../lib/process-memory.mjs';

const LATENCY_MS = Number(process.env.LATENCY_MS ?? 80);
const PLAYLISTS = 200;
const CHANNELS = 200;
const PLAYLIST_VIDEOS = 100;
const CHANNEL_VIDEOS = 30;
const HOLD_MS = 1000;
const SETTLE_MS = 500;

const fresh = (n) => n % 10 === 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the site holds now, and what the store held before: the same but for the new video.
function videosOf(id, count, withNew) {
  const ids = Array.from({ length: count }, (_, i) => `${id}-v${i}`);
  return withNew ? [`${id}-new`, ...ids.slice(0, count - 1)] : ids;
}

const onSite = { playlists: {}, channels: {} };
const stored = { playlists: [], channels: [] };
const record = (id, ids) => ({
  id,
  title: `Bench ${id}`,
  items: ids.map((v) => ({
    id: v,
    title: `Video ${v}`,
    thumbnail: `https://i.ytimg.com/vi/${v}/hq.jpg`,
    duration: '4:20',
  })),
  unreadCount: 0,
  lastUpdated: 1,
});
for (const [kind, prefix, count, videos] of [
  ['playlists', 'PLbench', PLAYLISTS, PLAYLIST_VIDEOS],
  ['channels', 'UCbench', CHANNELS, CHANNEL_VIDEOS],
]) {
  for (let n = 0; n < count; n++) {
    const id = `${prefix}${n}`;
    onSite[kind][id] = { title: `Bench ${id}`, videos: videosOf(id, videos, fresh(n)) };
    stored[kind].push(record(id, videosOf(id, videos, false)));
  }
}
// one check per collection; a new one is imported again from its page
const expectedRequests = PLAYLISTS + CHANNELS + PLAYLISTS / 10 + CHANNELS / 10;

// Every page after the latency; the first ones held until the pass is let go.
let releasedAt = null;
const held = [];
let answered = 0;
let lastAnswerAt = 0;
const routes = Object.fromEntries(
  Object.entries(libraryRoutes(onSite)).map(([key, serve]) => [
    key,
    (req, res) => {
      const go = () =>
        setTimeout(() => {
          serve(req, res);
          answered++;
          lastAnswerAt = performance.now();
        }, LATENCY_MS);
      if (releasedAt === null) held.push(go);
      else go();
    },
  ]),
);

// The pass's checks and imports, each record as it must be afterwards.
function verify(library) {
  const problems = [];
  for (const kind of ['playlists', 'channels']) {
    const list = library[kind];
    if (!Array.isArray(list) || list.length !== stored[kind].length) {
      problems.push(`${kind}: ${list?.length} records stored, ${stored[kind].length} seeded`);
      continue;
    }
    list.forEach((r, n) => {
      const want = onSite[kind][r.id]?.videos;
      const isNew = fresh(n);
      const items = (r.items ?? []).map((v) => v.id);
      const expected = isNew ? want : stored[kind][n].items.map((v) => v.id);
      if (r.id !== stored[kind][n].id) problems.push(`${kind}[${n}] is ${r.id}`);
      else if (r.unreadCount !== (isNew ? 1 : 0) || items.join() !== expected.join())
        problems.push(`${r.id}: unread ${r.unreadCount}, first video ${items[0]}`);
    });
  }
  return problems;
}

const site = await startFixtureSite(['www.youtube.com', 'youtube.com'], routes);
const home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-refresh-bench-'));
const dataFile = path.join(home, '.local', 'share', 'com.brimhold.pelmora', 'app-data.json');
let app;
let sampler;
try {
  await mkdir(path.dirname(dataFile), { recursive: true, mode: 0o700 });
  await writeFile(dataFile, JSON.stringify(stored), { mode: 0o600 });
  app = await launchApp({ home, env: site.appEnv });
  const { driver } = app;
  await waitForUrl(driver, /^http:\/\/localhost:\d+\/#?\/?$/, 30000);
  await waitInPage(driver, () => document.querySelector('[role=tab]') !== null, { timeout: 30000 });

  // The page's web process: exactly one for the one window.
  let web = [];
  for (let until = Date.now() + 10000; web.length === 0 && Date.now() < until; await sleep(50))
    web = webProcessesOf(process.env.PELMORA_BINARY, home);
  if (web.length !== 1) {
    throw new Error(
      `the web process of the application was not found: ${web.length} WebKitWebProcess under ${process.env.PELMORA_BINARY} with HOME=${home}`,
    );
  }
  const pid = web[0].pid;
  sampler = sampleResident(pid, 50);

  // The pass starts with the sidebar: its first requests are held here.
  for (let until = Date.now() + 30000; held.length === 0 && Date.now() < until;) await sleep(20);
  if (held.length === 0)
    throw new Error(`the start-up refresh pass sent no request (${site.requests.length} seen)`);
  await sleep(HOLD_MS);
  const before = sampler.now();
  const cpuBefore = cpuTimeOf(pid);
  releasedAt = performance.now();
  for (const go of held.splice(0)) go();

  // The pass is over when the site has answered all it should send and the page has read the
  // last answer: the sampling goes on for SETTLE_MS after it. Only then are the lists shown (no
  // tab is open at start-up), to see that neither refresh is still busy.
  const answeredBy = Date.now() + expectedRequests * LATENCY_MS * 4 + 60000;
  while (answered < expectedRequests && Date.now() < answeredBy) await sleep(50);
  if (answered < expectedRequests) {
    throw new Error(
      `the pass stopped: ${site.requests.length} requests seen, ${expectedRequests} expected`,
    );
  }
  const total = lastAnswerAt - releasedAt;
  await sleep(SETTLE_MS);
  const { peak, samples } = sampler.stop();
  sampler = null;
  const atEnd = memoryOf(pid);
  if (!atEnd) throw new Error(`the web process ${pid} ended during the pass`);
  const { hwm } = atEnd;
  const cpu = cpuTimeOf(pid) - cpuBefore;
  for (const [tab, label] of [
    ['Playlists', 'Refresh playlists'],
    ['Channels', 'Refresh channels'],
  ]) {
    const state = await driver.executeAsyncScript(
      `${PAINTED}${PICK}
      const [tab, label, done] = arguments;
      pick(tab);
      (async () => {
        const t0 = performance.now();
        let b;
        while (!(b = document.querySelector('button[aria-label="' + label + '"]')) && performance.now() - t0 < 10000)
          await painted();
        return b ? (b.disabled ? 'busy' : 'idle') : 'not shown';
      })().then(done, (e) => done(String(e)));`,
      tab,
      label,
    );
    if (state !== 'idle')
      throw new Error(
        `${tab}: the refresh button is ${state} ${SETTLE_MS} ms after the last answer`,
      );
  }
  let problems = ['not read'];
  for (let until = Date.now() + 5000; problems.length && Date.now() < until; await sleep(100)) {
    try {
      problems = verify(JSON.parse(await readFile(dataFile, 'utf8')));
    } catch (e) {
      problems = [`app-data.json: ${e.message}`]; // being written
    }
  }
  if (problems.length) {
    throw new Error(
      `the stored library did not change as expected (${problems.length} records):\n  ${problems.slice(0, 10).join('\n  ')}`,
    );
  }
  // Nothing more may come: the pass is over.
  await sleep(1000);
  const seen = site.requests.length;
  const stray = site.requests.filter((r) => !routes[`${r.host} ${r.url}`]);
  if (seen !== expectedRequests || stray.length > 0) {
    throw new Error(
      `${seen} requests seen, ${expectedRequests} expected${
        stray.length
          ? `; unknown: ${stray
              .slice(0, 3)
              .map((r) => r.host + r.url)
              .join(', ')}`
          : ''
      }`,
    );
  }

  const summed = seen * LATENCY_MS;
  const row = (label, value) => console.log(`${label.padEnd(34)}${value}`);
  console.log(
    `refresh pass in the real window: ${PLAYLISTS} playlists and ${CHANNELS} channels, a tenth with a new video, ${LATENCY_MS} ms per request`,
  );
  row('wall time (to the last answer)', `${total.toFixed(0)} ms`);
  row('requests seen', String(seen));
  row('summed latency', `${summed} ms`);
  row('total / summed', (total / summed).toFixed(2));
  row('CPU time of the web process', `${cpu.toFixed(0)} ms`);
  row(
    'peak page memory (web process)',
    `${mib(peak)} MiB (VmRSS of WebKitWebProcess ${pid}, every 50 ms, ${samples} samples)`,
  );
  row('  over the value before the pass', `${mib(peak - before)} MiB (before: ${mib(before)} MiB)`);
  row('  VmHWM at the end', `${mib(hwm)} MiB (since the process started)`);
} finally {
  try {
    sampler?.stop();
  } catch {
    // the process is already gone; the failure that got us here says more
  }
  await app?.close();
  await site.close();
  await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
