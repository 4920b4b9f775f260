// The store benchmark in the real window: see bench/store/run.
import { spawn } from 'node:child_process';
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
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

// The program's GTK main loop timed from outside (main_loop_ping.cpp): start() forgets the longest
// wait, stop() answers the longest wait since, in ms, how many pings were answered, and in that
// wait the X server's longest round trip and how long the main thread ran and stood ready.
const pingProgram = process.env.MAIN_LOOP_PING;
await access(pingProgram ?? '').catch(() => {
  throw new Error(`main-loop-ping is not built (MAIN_LOOP_PING=${pingProgram})`);
});
function pingMainLoop(pid) {
  const child = spawn(pingProgram, [String(pid)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = () => {};
  let failed;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    lines.push(...chunk.split('\n').filter(Boolean));
    wake();
  });
  child.on('exit', (code) => {
    failed = new Error(`main-loop-ping ended with ${code}`);
    wake();
  });
  return {
    start: () => child.stdin.write('start\n'),
    async stop() {
      child.stdin.write('stop\n');
      while (!lines.length) {
        if (failed) throw failed;
        await new Promise((r) => (wake = r));
      }
      const [longest, answers, server, ran, ready] = lines.shift().split(' ').map(Number);
      if (!(answers > 0)) throw new Error('the main loop answered no ping while the figures ran');
      if (![longest, server, ran, ready].every(Number.isFinite))
        throw new Error('main-loop-ping did not print its figures');
      return { longest, answers, server, ran, ready };
    },
    close: () => child.kill(),
  };
}

// The page's own store accessors, bundled for the benchmark's page (see page-store.ts).
const here = path.dirname(fileURLToPath(import.meta.url));
const esbuild = createRequire(path.join(here, '../../src-web/package.json'))('esbuild');
const bundled = await esbuild.build({
  entryPoints: [path.join(here, 'page-store.ts')],
  bundle: true,
  write: false,
  format: 'iife',
  target: 'es2022',
});
// The bundle installs its receiver as the page's; the application's own is put back at once.
const INSTALL = `const own = window.__shell_receive;
${bundled.outputFiles[0].text}
window.__shell_receive = own;`;

// In the page: reads and writes through the page's Store, as the front end makes them; each time
// runs from the accessor's call to its result. A first read, through a new Store each run, carries
// the whole value (as a memory file, through the page extension); later reads find the value
// unchanged and copy the page's own. While a call runs, animation frames are counted and the
// longest gap between two is kept.
const MEASURE = `
  const [runs, collections, done] = arguments;
  const bench = window.__bench_store;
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
  // The median time of \`once\`; a call that does more than what is timed answers the time itself.
  const timed = async (once) => {
    const ms = [];
    let gap = 0;
    for (let i = 0; i < runs; i++) {
      await new Promise((r) => setTimeout(r, 50));
      const stop = frames();
      const t0 = performance.now();
      const took = await once(i);
      ms.push(typeof took === 'number' ? took : performance.now() - t0);
      gap = Math.max(gap, stop());
    }
    return { ms: median(ms), low: Math.min(...ms), high: Math.max(...ms), gap };
  };
  // What the native side holds, asked by hand so that no copy in the page answers.
  const nativeValue = async (rid) =>
    JSON.parse(
      await window.__shell_request(JSON.stringify({ id: 1, op: 'store:get', args: { rid, key: 'playlists' } })),
    ).value;
  const library = (got) => {
    if (!Array.isArray(got) || got.length !== collections)
      throw new Error('store.get did not answer with the seeded library');
    return got;
  };
  (async () => {
    // Each first get through a Store of its own, which holds nothing of the value yet.
    let store;
    let value;
    let before = bench.received;
    const firstGet = await timed(async () => {
      const fresh = await bench.load('app-data.json', { autoSave: false });
      const t0 = performance.now();
      value = library(await fresh.get('playlists'));
      store = fresh;
      return performance.now() - t0;
    });
    firstGet.received = (bench.received - before) / runs;
    before = bench.received;
    const get = await timed(async () => {
      value = library(await store.get('playlists'));
    });
    get.received = (bench.received - before) / runs;
    const text = JSON.stringify(value);
    const floor = await timed(async () => {
      if (JSON.stringify(JSON.parse(text)).length !== text.length) throw new Error('floor differs');
    });
    const parts = { set: [], save: [], getAfterSet: [] };
    before = bench.sent;
    const setSave = await timed(async (i) => {
      value[0].unreadCount = i + 1;
      const t0 = performance.now();
      await store.set('playlists', value);
      const t1 = performance.now();
      await store.save();
      parts.set.push(t1 - t0);
      parts.save.push(performance.now() - t1);
    });
    setSave.sent = (bench.sent - before) / runs;
    const [back, exists] = await nativeValue(store.rid);
    if (!exists || back[0].unreadCount !== runs || JSON.stringify(back) !== JSON.stringify(value))
      throw new Error('the native side does not hold the library as it was set');
    // A write and the read after it, as a click that marks a collection read makes them: the read
    // finds the value this Store wrote.
    const setGet = await timed(async (i) => {
      value[0].unreadCount = 100 + i;
      await store.set('playlists', value);
      const t1 = performance.now();
      value = library(await store.get('playlists'));
      parts.getAfterSet.push(performance.now() - t1);
      if (value[0].unreadCount !== 100 + i) throw new Error('the read after a write did not find it');
    });
    // A save alone: the page should go on drawing frames while the file is written.
    const save = await timed(async (i) => {
      value[0].unreadCount = runs + i + 1;
      await store.set('playlists', value);
      await new Promise((r) => setTimeout(r, 20));
      const t = frames();
      await store.save();
      const gap = t();
      if (gap > saveGap) saveGap = gap;
    });
    return { mib: new Blob([text]).size / 1048576, floor, firstGet, get, setSave, setGet, saveGap,
             set: median(parts.set), save: median(parts.save),
             getAfterSet: median(parts.getAfterSet), unreadCount: value[0].unreadCount };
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
      // Large reads go to the page as memory files through the page extension; without it they
      // would take the slower road and these figures would not be of this build.
      if (!(await again.pageExtensionLoaded()))
        throw new Error('the page extension is not in the web process');
      if (site) {
        const until = Date.now() + 60000;
        while (!refused && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
        if (!refused) throw new Error('the refresh pass never reached the stand-in site');
        // The pass ends with this refusal; its last read may still be on its way.
        await new Promise((r) => setTimeout(r, 1000));
      }
      await driver.manage().setTimeouts({ script: 600000 });
      await driver.executeScript(INSTALL);
      const ping = pingMainLoop(await again.pid());
      let r;
      try {
        ping.start();
        r = await driver.executeAsyncScript(MEASURE, runs, collections);
        if (r.error) throw new Error(r.error);
        r.mainLoop = await ping.stop();
      } finally {
        ping.close();
      }
      // The last save wrote the last value set.
      const saved = JSON.parse(await readFile(path.join(dir, 'app-data.json'), 'utf8'));
      if (saved.playlists?.[0]?.unreadCount !== r.unreadCount)
        throw new Error('app-data.json does not hold what the page saved');
      results.push({ condition, collections, videos, ...r });
    } finally {
      await again.close();
      await site?.close();
      await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  }
}

const f = (x) => x.toFixed(0).padStart(6);
const ratio = (x, floor) => `${(x / floor).toFixed(2).padStart(5)}x`;
const kib = (chars) => (chars / 1024).toFixed(1).padStart(8);
console.log(`store in the real window through the page's Store, median of ${runs} runs (ms; ratio to the page's floor)`);
console.log('floor: the page\'s own JSON.parse + JSON.stringify of the library\'s text; at the end, the lowest and highest of its runs');
console.log('first get: the whole value travels; get: the value is unchanged and the page copies its own;');
console.log('  set+get: a write and the read after it through the same Store, as a click that marks a collection read');
console.log('KiB: characters that went to the page per first get and per get, and to the native side per set + save');
console.log('longest main-loop wait: the longest the GTK main loop went without turning over the whole run, in ms;');
console.log('  X server: the longest the X server alone took to answer during that wait (the wait counts it too);');
console.log('  ran, ready: how long in that wait the main thread ran, and stood ready while the machine ran something else');
console.log('library              MiB  floor | first get  ratio |    get  ratio | set+save  ratio (set, save) | set+get  ratio (get) | KiB: first get      get  set+save | longest frame gap: get  set+save  save | longest main-loop wait (X server; ran, ready) | floor lowest-highest');
for (const condition of conditions) {
  console.log(condition);
  for (const r of results.filter((x) => x.condition === condition)) {
    console.log(
      `${String(r.collections).padStart(3)} x ${String(r.videos).padEnd(4)} ${r.mib.toFixed(1).padStart(11)} ${f(r.floor.ms)} |    ${f(r.firstGet.ms)} ${ratio(r.firstGet.ms, r.floor.ms)} | ${f(r.get.ms)} ${ratio(r.get.ms, r.floor.ms)} | ${f(r.setSave.ms)}   ${ratio(r.setSave.ms, r.floor.ms)} (${r.set.toFixed(0)}, ${r.save.toFixed(0)}) |  ${f(r.setGet.ms)} ${ratio(r.setGet.ms, r.floor.ms)} (${r.getAfterSet.toFixed(0)}) |     ${kib(r.firstGet.received)} ${kib(r.get.received)} ${kib(r.setSave.sent)} | ${f(r.get.gap)} ${f(r.setSave.gap)} ${f(r.saveGap)} | ${f(r.mainLoop.longest)} (${r.mainLoop.server.toFixed(0)}; ${r.mainLoop.ran.toFixed(0)}, ${r.mainLoop.ready.toFixed(0)}) | ${r.floor.low.toFixed(0)}-${r.floor.high.toFixed(0)}`,
    );
  }
}
