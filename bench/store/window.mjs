// The store benchmark in the real window: see bench/store/run.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitForUrl, waitInPage } from '../../tests/e2e/lib/app.mjs';
import { startFixtureSite } from '../../tests/e2e/lib/fixture-site.mjs';
import { SITE_HOSTS } from '../../tests/e2e/lib/web-view-site.mjs';

const identifier = 'com.brimhold.pelmora';
const runs = Number(process.argv[2] ?? 5);
if (!(runs >= 1)) throw new Error(`runs must be a positive number, not ${process.argv[2]}`);
const sizes = [
  [50, 200],
  [200, 500],
];

// A fixed sequence, so every run and every build measures the same library.
function generator(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x;
  };
}

function library(collections, videos) {
  const next = generator(42);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  const id = (n) => Array.from({ length: n }, () => alphabet[next() % 64]).join('');
  const words = ['Live', 'Session', 'Official', 'Video', 'Remix', 'Part', 'Guide', 'Review', 'Café',
    '2024', 'Full', 'Album', 'Ünïcödé', '\u2028line'];
  const title = () =>
    Array.from({ length: 4 + (next() % 8) }, () => words[next() % words.length]).join(' ');
  return Array.from({ length: collections }, (_, c) => ({
    id: `PL${id(32)}`,
    title: title(),
    items: Array.from({ length: videos }, () => {
      const v = id(11);
      return {
        id: v,
        title: title(),
        thumbnail: `https://i.ytimg.com/vi/${v}/hqdefault.jpg`,
        duration: `${1 + (next() % 59)}:${10 + (next() % 50)}`,
      };
    }),
    unreadCount: 0,
    lastUpdated: 1700000000000 + c,
  }));
}

// In the page: the calls go over the page's own wire with ids far above the front end's; each time
// runs from before the page serialises its call to after it has the parsed answer. While a call
// runs, animation frames are counted and the longest gap between two is kept.
const MEASURE = `
  const [runs, collections, done] = arguments;
  const first = 800000;
  const replies = new Map();
  const own = window.__shell_receive;
  window.__shell_receive = (text) => {
    const message = JSON.parse(text);
    if (message.kind === 'reply' && message.id >= first) {
      const waiting = replies.get(message.id);
      replies.delete(message.id);
      return message.ok ? waiting.resolve(message.value) : waiting.reject(new Error(message.error));
    }
    return own(text);
  };
  let nextId = first;
  // The route the page's own transport picks: whole-key reads and large calls go by request
  // where the shell offers it, the rest by post.
  const byRequest = (op, text) =>
    typeof window.__shell_request === 'function' && (op === 'store:get' || text.length >= 65536);
  const call = (op, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      replies.set(id, { resolve, reject });
      const text = JSON.stringify({ id, op, args });
      if (byRequest(op, text)) window.__shell_request(text).then(window.__shell_receive, reject);
      else window.__shell_post(text);
    });
  const frames = () => {
    let last = performance.now();
    let gap = 0;
    let running = true;
    const tick = (now) => {
      gap = Math.max(gap, now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => {
      running = false;
      return Math.max(gap, performance.now() - last);
    };
  };
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const timed = async (once) => {
    const ms = [];
    let gap = 0;
    for (let i = 0; i < runs; i++) {
      await new Promise((r) => setTimeout(r, 50));
      const stop = frames();
      const t0 = performance.now();
      await once(i);
      ms.push(performance.now() - t0);
      gap = Math.max(gap, stop());
    }
    return { ms: median(ms), gap };
  };
  (async () => {
    const rid = await call('store:load', { path: 'app-data.json', autoSave: false });
    let value;
    const get = await timed(async () => {
      const [got, exists] = await call('store:get', { rid, key: 'playlists' });
      if (!exists || !Array.isArray(got) || got.length !== collections)
        throw new Error('store:get did not answer with the seeded library');
      value = got;
    });
    const text = JSON.stringify(value);
    const floor = await timed(async () => {
      if (JSON.stringify(JSON.parse(text)).length !== text.length) throw new Error('floor differs');
    });
    const parts = { set: [], save: [] };
    const setSave = await timed(async (i) => {
      value[0].unreadCount = i + 1;
      const t0 = performance.now();
      await call('store:set', { rid, key: 'playlists', value });
      const t1 = performance.now();
      await call('store:save', { rid });
      parts.set.push(t1 - t0);
      parts.save.push(performance.now() - t1);
    });
    const [back] = await call('store:get', { rid, key: 'playlists' });
    if (back[0].unreadCount !== runs || JSON.stringify(back) !== JSON.stringify(value))
      throw new Error('the library did not come back as it was set');
    // A save alone: the page should go on drawing frames while the file is written.
    const save = await timed(async () => {
      await call('store:set', { rid, key: 'playlists', value });
      await new Promise((r) => setTimeout(r, 20));
      const t = frames();
      await call('store:save', { rid });
      const gap = t();
      if (gap > saveGap) saveGap = gap;
    });
    return { mib: new Blob([text]).size / 1048576, floor, get, setSave, saveGap,
             set: median(parts.set), save: median(parts.save) };
  })().then(done, (e) => done({ error: String(e && e.stack || e) }));
  var saveGap = 0;
`;

// Each size twice: beside the application's own refresh pass, which at start-up reads the whole
// library once per collection while it looks for new videos (the site cannot be reached, so every
// check fails and the pass goes on to the next), and alone, where a stand-in for the site refuses
// the first check with 429 and the pass ends there.
const conditions = ['beside the refresh pass', 'alone'];
const results = [];
for (const condition of conditions) {
  for (const [collections, videos] of sizes) {
    const playlists = library(collections, videos);
    let site;
    let refused = false;
    if (condition === 'alone') {
      site = await startFixtureSite(SITE_HOSTS, {
        [`www.youtube.com /playlist?list=${encodeURIComponent(playlists[0].id)}`]: (req, res) => {
          refused = true;
          res.writeHead(429, { 'content-type': 'text/plain' });
          res.end('slow down');
        },
      });
    }
    // Seeded before the application starts, in the home it is started on.
    const home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-store-bench-'));
    const dir = path.join(home, '.local', 'share', identifier);
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, 'app-data.json'), JSON.stringify({ playlists }, null, 2));
    const again = await launchApp({ home, env: site?.appEnv });
    try {
      const { driver } = again;
      await waitForUrl(driver, /^http:\/\/localhost:\d+\/$/);
      await waitInPage(driver, () => typeof window.__shell_post === 'function');
      if (site) {
        const until = Date.now() + 60000;
        while (!refused && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
        if (!refused) throw new Error('the refresh pass never reached the stand-in site');
        // The pass ends with this refusal; its last read may still be on its way.
        await new Promise((r) => setTimeout(r, 1000));
      }
      await driver.manage().setTimeouts({ script: 600000 });
      const r = await driver.executeAsyncScript(MEASURE, runs, collections);
      if (r.error) throw new Error(r.error);
      results.push({ condition, collections, videos, ...r });
    } finally {
      await again.close();
      await site?.close();
      await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  }
}

const f = (x) => x.toFixed(0).padStart(6);
console.log(`store in the real window, median of ${runs} runs (ms; ratio to the page's floor)`);
console.log('library              MiB  floor |    get  ratio | set+save  ratio (set, save) | longest frame gap: get  set+save  save');
for (const condition of conditions) {
  console.log(condition);
  for (const r of results.filter((x) => x.condition === condition)) {
    console.log(
      `${String(r.collections).padStart(3)} x ${String(r.videos).padEnd(4)} ${r.mib.toFixed(1).padStart(11)} ${f(r.floor.ms)} | ${f(r.get.ms)} ${(r.get.ms / r.floor.ms).toFixed(2).padStart(5)}x | ${f(r.setSave.ms)}   ${(r.setSave.ms / r.floor.ms).toFixed(2).padStart(5)}x (${r.set.toFixed(0)}, ${r.save.toFixed(0)}) | ${f(r.get.gap)} ${f(r.setSave.gap)} ${f(r.saveGap)}`,
    );
  }
}
