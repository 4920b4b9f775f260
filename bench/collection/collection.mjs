// The collection benchmark's driver: see bench/collection/run.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitForUrl, waitInPage } from '../../tests/e2e/lib/app.mjs';
import { startFixtureSite } from '../../tests/e2e/lib/fixture-site.mjs';
import {
  playerRoutes,
  SITE_HOSTS,
  startSiteProxy,
  thumbnailUrl,
} from '../../tests/e2e/lib/web-view-site.mjs';
import { median, PAINTED } from '../lib/page-figures.mjs';

const sizes = [200, 2000, 10000];
const runs = Number(process.argv[2] ?? 5);
if (!(runs >= 1)) throw new Error(`runs must be a positive number, not ${process.argv[2]}`);

const videoId = (size, i) => `s${size}v${i}`;
const playlist = (size) => ({
  id: `PL${size}`,
  title: `Bench ${size}`,
  items: Array.from({ length: size }, (_, i) => ({
    id: videoId(size, i),
    title: `Video number ${i} of a collection of ${size}, with a title long enough to wrap`,
    thumbnail: thumbnailUrl(videoId(size, i)),
    duration: `${i % 60}:${String(i % 60).padStart(2, '0')}`,
  })),
  unreadCount: 0,
  lastUpdated: 1,
});

// In the page: scrolls `list` to its end and reports the time once the row `lastId` is painted in
// view, or fails when it is not.
const SCROLL_TO_END = `
  const scrollToEnd = async (list, lastId) => {
    const t0 = performance.now();
    let last = null;
    for (let i = 0; i < 50 && !last; i++) {
      list.scrollTop = list.scrollHeight;
      await painted();
      last = document.getElementById(lastId);
    }
    const ms = performance.now() - t0;
    if (!last) throw new Error('the last row is not in the page');
    const box = list.getBoundingClientRect();
    const end = last.getBoundingClientRect();
    if (end.bottom > box.bottom + 1 || end.top < box.top) throw new Error('the last row is not in view');
    return ms;
  };`;

async function openApp(driver, size) {
  return driver.executeAsyncScript(
    `${PAINTED}${SCROLL_TO_END}
    const [size, done] = arguments;
    (async () => {
      location.hash = '#/';
      while (document.querySelector('[data-slot=video-row]')) await painted();
      await painted();
      const t0 = performance.now();
      location.hash = '#/playlist/PL' + size;
      // the list is there when its first row shows and its length holds every video
      const ready = () => {
        const list = document.querySelector('[data-slot=video-list]');
        const first = document.getElementById('video-item-s' + size + 'v0');
        return list && first && list.firstElementChild.offsetHeight >= size * first.offsetHeight;
      };
      while (!ready()) {
        if (performance.now() - t0 > 60000) throw new Error('the list of ' + size + ' videos did not show');
        await new Promise((r) => requestAnimationFrame(r));
      }
      await painted();
      const open = performance.now() - t0;
      const list = document.querySelector('[data-slot=video-list]');
      const scroll = await scrollToEnd(list, 'video-item-s' + size + 'v' + (size - 1));
      return { open, scroll };
    })().then(done, (e) => done({ error: String(e) }));`,
    size,
  );
}

async function openFloor(driver, size) {
  return driver.executeAsyncScript(
    `${PAINTED}${SCROLL_TO_END}
    const [size, done] = arguments;
    (async () => {
      document.documentElement.replaceChildren(
        document.createElement('head'),
        document.createElement('body'),
      );
      document.body.style.margin = '0';
      await painted();
      const titles = Array.from({ length: size }, (_, i) => 'Video number ' + i + ' of a collection of ' + size);
      const t0 = performance.now();
      const list = document.createElement('div');
      list.style.cssText = 'height:100vh;overflow-y:auto;font:14px sans-serif';
      list.innerHTML = titles
        .map((t, i) => '<div id="floor-' + i + '" style="height:5rem;display:flex;gap:1rem;align-items:center"><span>' + (i + 1) + '</span><span>' + t + '</span></div>')
        .join('');
      document.body.append(list);
      await painted();
      const open = performance.now() - t0;
      if (list.children.length !== size) throw new Error('the floor shows ' + list.children.length + ' rows');
      const scroll = await scrollToEnd(list, 'floor-' + (size - 1));
      return { open, scroll };
    })().then(done, (e) => done({ error: String(e) }));`,
    size,
  );
}

function measured(result, what) {
  if (!result || result.error) throw new Error(`${what}: ${result?.error ?? 'no result'}`);
  return result;
}

// Each size runs in an app of its own whose store holds only that collection, so the time to
// open it counts reading as many videos as it shows; the floor runs in the same web view after.
async function measureSize(size, site, proxy) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-bench-'));
  let app;
  try {
    const dataDir = path.join(home, '.local', 'share', 'com.brimhold.pelmora');
    await mkdir(dataDir, { recursive: true, mode: 0o700 });
    await writeFile(path.join(dataDir, 'app-data.json'), JSON.stringify({ playlists: [playlist(size)] }), {
      mode: 0o600,
    });
    app = await launchApp({ home, env: { ...site.appEnv, ...proxy.appEnv } });
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 120000 });
    await waitForUrl(driver, /^http:\/\/localhost:\d+\/$/);
    await waitInPage(driver, () => document.querySelector('main h1') !== null);
    const figures = { app: [], floor: [] };
    // one unmeasured round first, so that warming up is not counted
    for (let round = 0; round <= runs; round++) {
      const result = measured(await openApp(driver, size), `app, ${size} videos`);
      if (round > 0) figures.app.push(result);
    }
    for (let round = 0; round <= runs; round++) {
      const result = measured(await openFloor(driver, size), `floor, ${size} rows`);
      if (round > 0) figures.floor.push(result);
    }
    return figures;
  } finally {
    await app?.close();
    await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const ids = sizes.flatMap((size) => Array.from({ length: size }, (_, i) => videoId(size, i)));
const site = await startFixtureSite(SITE_HOSTS, playerRoutes(ids));
const proxy = await startSiteProxy(site);
try {
  const figures = new Map();
  for (const size of sizes) figures.set(size, await measureSize(size, site, proxy));

  console.log(`collection view against plain rows in a bare page (median of ${runs} runs, ms)`);
  console.log('videos | open app | open floor | ratio | scroll app | scroll floor | ratio');
  for (const size of sizes) {
    const { app: a, floor: f } = figures.get(size);
    const openApp = median(a.map((r) => r.open));
    const openFloor = median(f.map((r) => r.open));
    const scrollApp = median(a.map((r) => r.scroll));
    const scrollFloor = median(f.map((r) => r.scroll));
    console.log(
      [
        String(size).padStart(6),
        openApp.toFixed(1).padStart(8),
        openFloor.toFixed(1).padStart(10),
        (openApp / openFloor).toFixed(2).padStart(5),
        scrollApp.toFixed(1).padStart(10),
        scrollFloor.toFixed(1).padStart(12),
        (scrollApp / scrollFloor).toFixed(2).padStart(5),
      ].join(' | '),
    );
  }
} finally {
  await proxy.close();
  await site.close();
}
