// A library far larger than one call's worth, in the real window: the refresh finds a
// new video in one playlist and stores it, opening that playlist marks it read, and app-data.json
// holds each change whole, laid out as the store lays out its file. The page keeps the text of
// such a library and sends only what changed, and reads it whole through the page extension;
// this journey checks what the user and the file see.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { clickWhenFound, launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { startFixtureSite } from '../lib/fixture-site.mjs';
import { libraryRoutes } from '../lib/site-library.mjs';
import { SITE_HOSTS } from '../lib/web-view-site.mjs';

// 40 playlists of 60 videos: some 300 KB of JSON, each title with text that needs care.
const served = {};
for (let p = 0; p < 40; p++)
  served[`PLbig${p}`] = {
    title: `Big Mix ${p} Café \u2028 😀 "quoted"`,
    videos: Array.from({ length: 60 }, (_, v) => `v${p}-${v}`),
  };
// Stored before the app starts; the first playlist lacks the video the site now lists first.
served.PLbig0.videos.unshift('new0');
const video = (id) => ({
  duration: '4:20',
  id,
  thumbnail: `https://i.ytimg.com/vi/${id}/hq.jpg`,
  title: `Video ${id}`,
});
const seeded = Object.entries(served).map(([id, p], i) => ({
  id,
  items: p.videos.filter((v) => v !== 'new0').map(video),
  lastUpdated: 1700000000000 + i,
  title: p.title,
  unreadCount: 0,
}));

let site;
let home;
let app;
const storeFile = () => path.join(home, '.local', 'share', 'com.brimhold.pelmora', 'app-data.json');

before(async () => {
  site = await startFixtureSite(SITE_HOSTS, libraryRoutes({ playlists: served }));
  home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-'));
  await mkdir(path.dirname(storeFile()), { recursive: true, mode: 0o700 });
  const text = JSON.stringify({ playlists: seeded }, null, 2);
  assert.ok(text.length > 256 * 1024);
  await writeFile(storeFile(), text, { mode: 0o600 });
  app = await launchApp({ home, env: site.appEnv });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
});

after(async () => {
  await app?.close();
  await site?.close();
  if (home) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// The file's layout: two blanks a level, members of every object in name order.
const inNameOrder = (value) =>
  Array.isArray(value)
    ? value.map(inNameOrder)
    : value && typeof value === 'object'
      ? Object.fromEntries(
          Object.keys(value)
            .sort()
            .map((k) => [k, inNameOrder(value[k])]),
        )
      : value;

// Waits until the saved library satisfies `ready`, then checks its layout and returns it.
async function savedLibrary(driver, ready) {
  let last;
  await driver.wait(async () => {
    try {
      last = await readFile(storeFile(), 'utf8');
      return ready(JSON.parse(last).playlists);
    } catch {
      return false;
    }
  }, 20000);
  assert.equal(last, JSON.stringify(inNameOrder(JSON.parse(last)), null, 2));
  return JSON.parse(last).playlists;
}

const boldOf = (driver, id) =>
  driver.executeScript(
    `const row = document.querySelector('[data-slot=collection-row][data-collection-id="' + arguments[0] + '"]');
     return row ? !!row.querySelector('.font-bold') : null;`,
    id,
  );

test('a large library: a new video found, then read, each stored whole in the file', async () => {
  const { driver } = app;
  assert.ok(await app.pageExtensionLoaded(), 'the page extension is not in the web process');
  // The refresh finds the new video: the playlist is bold and the file has it.
  await clickWhenFound(driver, async () =>
    (await driver.findElements(By.xpath('//*[@role="tab" and normalize-space()="Playlists"]')))[0],
  );
  await waitInPage(driver, () =>
    document.querySelector('[data-slot=collection-row][data-collection-id=PLbig0] .font-bold'),
  );
  const found = await savedLibrary(driver, (list) => list[0].items[0].id === 'new0');
  assert.deepEqual(found[0], {
    ...seeded[0],
    items: [video('new0'), ...seeded[0].items],
    lastUpdated: found[0].lastUpdated,
    unreadCount: 1,
  });
  assert.deepEqual(
    found.slice(1).map((p) => [p.id, p.items, p.title]),
    seeded.slice(1).map((p) => [p.id, p.items, p.title]),
  );

  // Opening it marks it read, on screen and in the file; nothing else changes.
  await clickWhenFound(
    driver,
    async () =>
      (
        await driver.findElements(By.css('[data-slot=collection-row][data-collection-id=PLbig0]'))
      )[0],
  );
  await waitInPage(driver, () => location.hash.startsWith('#/playlist/PLbig0'));
  await driver.wait(async () => (await boldOf(driver, 'PLbig0')) === false, 10000);
  const read = await savedLibrary(driver, (list) => list[0].unreadCount === 0);
  assert.deepEqual(read, [{ ...found[0], unreadCount: 0 }, ...found.slice(1)]);

  // Another look at the list (a tab change reads the library again) shows the same.
  await clickWhenFound(
    driver,
    async () =>
      (await driver.findElements(By.xpath('//*[@role="tab" and normalize-space()="Channels"]')))[0],
  );
  await clickWhenFound(
    driver,
    async () =>
      (
        await driver.findElements(By.xpath('//*[@role="tab" and normalize-space()="Playlists"]'))
      )[0],
  );
  await driver.wait(async () => (await boldOf(driver, 'PLbig0')) === false, 10000);
  const rows = await driver.executeScript(
    `return document.querySelectorAll('[data-slot=collection-row][data-collection-type=playlist]').length`,
  );
  assert.equal(rows, 40);
});
