// The sidebar's first render of 1,000 collections in the real web view, against a floor of as
// many plain rows in a bare page: see bench/refresh/run.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitForUrl, waitInPage } from '../../tests/e2e/lib/app.mjs';
import { startFixtureSite } from '../../tests/e2e/lib/fixture-site.mjs';
import { median, PAINTED, PICK } from '../lib/page-figures.mjs';

const COUNT = 1000;
const runs = Number(process.argv[2] ?? 5);
if (!(runs >= 1)) throw new Error(`runs must be a positive number, not ${process.argv[2]}`);

const playlist = (n) => ({
  id: `PLbench${n}`,
  title: `Bench playlist number ${n} with a title of a usual length`,
  items: Array.from({ length: 20 }, (_, i) => ({
    id: `v${n}x${i}`,
    title: `Video ${i} of playlist ${n}`,
    thumbnail: `https://i.ytimg.com/vi/v${n}x${i}/hqdefault.jpg`,
    duration: '4:20',
  })),
  unreadCount: n % 7 === 0 ? 1 : 0,
  lastUpdated: 1,
});

async function renderSidebar(driver) {
  return driver.executeAsyncScript(
    `${PAINTED}${PICK}
    const [count, done] = arguments;
    const rows = () => document.querySelectorAll('[data-slot=collection-row]').length;
    (async () => {
      pick('Channels');
      while (rows() !== 0 || !location.hash.startsWith('#/channel')) await painted();
      await painted();
      const t0 = performance.now();
      pick('Playlists');
      while (rows() !== count) {
        if (performance.now() - t0 > 60000) throw new Error(count + ' rows expected, ' + rows() + ' shown');
        await new Promise((r) => requestAnimationFrame(r));
      }
      await painted();
      return performance.now() - t0;
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
  );
}

// In the page: the store read of the list alone, over the page's own wire, as the sidebar's
// load makes it.
async function readList(driver) {
  return driver.executeAsyncScript(
    `const [count, done] = arguments;
    const own = window.__shell_receive;
    let next = 990000 + Math.floor(Math.random() * 1000) * 10;
    const call = (op, args) => new Promise((resolve, reject) => {
      const id = next++;
      window.__shell_receive = (text) => {
        const m = JSON.parse(text);
        if (m.kind !== 'reply' || m.id !== id) return own(text);
        window.__shell_receive = own;
        if (m.ok) resolve(m.value); else reject(m.error);
      };
      window.__shell_post(JSON.stringify({ id, op, args }));
    });
    (async () => {
      const rid = await call('store:load', { path: 'app-data.json', autoSave: true });
      const t0 = performance.now();
      const [list] = await call('store:get', { rid, key: 'playlists' });
      const ms = performance.now() - t0;
      if (list.length !== count) throw new Error('the store read ' + list.length + ' records');
      return ms;
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
  );
}

async function renderFloor(driver) {
  return driver.executeAsyncScript(
    `${PAINTED}
    const [count, done] = arguments;
    (async () => {
      document.documentElement.replaceChildren(document.createElement('head'), document.createElement('body'));
      document.body.style.margin = '0';
      await painted();
      const titles = Array.from({ length: count }, (_, i) => 'Bench playlist number ' + i + ' with a title of a usual length');
      const t0 = performance.now();
      const list = document.createElement('div');
      list.style.cssText = 'width:16rem;height:100vh;overflow-y:auto;font:14px sans-serif';
      list.innerHTML = titles.map((t) => '<div style="height:2rem;display:flex;align-items:center"><span>' + t + '</span></div>').join('');
      document.body.append(list);
      await painted();
      if (list.children.length !== count) throw new Error('the floor shows ' + list.children.length + ' rows');
      return performance.now() - t0;
    })().then(done, (e) => done({ error: String(e) }));`,
    COUNT,
  );
}

function measured(result, what) {
  if (typeof result !== 'number') throw new Error(`${what}: ${result?.error ?? 'no result'}`);
  return result;
}

// The hourly passes start when the sidebar mounts; the site refuses at once, which ends them.
const refuse = (req, res) => {
  res.writeHead(429, { 'content-type': 'text/plain' });
  res.end('slow down');
};
const site = await startFixtureSite(['www.youtube.com', 'youtube.com'], {
  'www.youtube.com /playlist?list=PLbench0': refuse,
  'youtube.com /playlist?list=PLbench0': refuse,
});
const home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-bench-'));
let app;
try {
  const dataDir = path.join(home, '.local', 'share', 'com.brimhold.pelmora');
  await mkdir(dataDir, { recursive: true, mode: 0o700 });
  await writeFile(
    path.join(dataDir, 'app-data.json'),
    JSON.stringify({ playlists: Array.from({ length: COUNT }, (_, n) => playlist(n)) }),
    { mode: 0o600 },
  );
  app = await launchApp({ home, env: site.appEnv });
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 120000 });
  await waitForUrl(driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(driver, () => document.querySelector('[role=tab]') !== null);

  const sidebar = [];
  for (let round = 0; round <= runs; round++) {
    const ms = measured(await renderSidebar(driver), 'sidebar');
    if (round > 0) sidebar.push(ms);
  }
  const reads = [];
  for (let round = 0; round <= runs; round++) {
    const ms = measured(await readList(driver), 'store read');
    if (round > 0) reads.push(ms);
  }
  const floor = [];
  for (let round = 0; round <= runs; round++) {
    const ms = measured(await renderFloor(driver), 'floor');
    if (round > 0) floor.push(ms);
  }
  const a = median(sidebar);
  const f = median(floor);
  console.log(`sidebar list of ${COUNT} collections against plain rows in a bare page (median of ${runs} runs)`);
  console.log(`sidebar (store read and render)  ${a.toFixed(1)} ms`);
  console.log(`the store read alone              ${median(reads).toFixed(1)} ms`);
  console.log(`floor (plain rows)               ${f.toFixed(1)} ms`);
  console.log(`ratio                            ${(a / f).toFixed(2)}`);
} finally {
  await app?.close();
  await site.close();
  await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
