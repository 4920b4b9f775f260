// A stored playlist, opened from the sidebar, plays in the real window: the web view loads the player script, its frame and
// the thumbnails from the video site (here the fixture site, through the test build's proxy), the
// queue follows the ends the frame reports, a bookmark survives a restart, and the pin has the
// window manager keep the window above others.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { clickWhenFound, launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';
import { startFixtureSite } from '../lib/fixture-site.mjs';
import {
  playerRoutes,
  SITE_HOSTS,
  startSiteProxy,
  thumbnailUrl,
} from '../lib/web-view-site.mjs';
import { startWindowManager, windowStates } from '../lib/window-manager.mjs';
import { waitForAppWindow } from '../lib/x-input.mjs';

const ids = ['v1', 'v2', 'v3', 'v4'];
const playlist = {
  id: 'PLjourney',
  title: 'Journey <Mix>',
  items: ids.map((id, i) => ({
    id,
    title: `Clip ${i + 1} & <b>more</b>`,
    thumbnail: thumbnailUrl(id),
    duration: `${i + 1}:00`,
  })),
  unreadCount: 0,
  lastUpdated: 1,
};

let windowManager;
let site;
let proxy;
let home;
let app;

// The data directory the app takes under a home (XDG_DATA_HOME is home/.local/share).
const storeFile = () =>
  path.join(home, '.local', 'share', 'com.brimhold.pelmora', 'app-data.json');

async function launch() {
  app = await launchApp({ home, env: { ...site.appEnv, ...proxy.appEnv } });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(app.driver, () => document.querySelector('[role=tab]') !== null);
}

// Opens the playlist from the sidebar's Playlists tab.
async function openPlaylist(driver) {
  await clickWhenFound(driver, async () =>
    (await driver.findElements(By.xpath('//*[@role="tab" and normalize-space()="Playlists"]')))[0],
  );
  await clickWhenFound(driver, async () =>
    (await driver.findElements(By.css(`[data-slot=collection-row][data-collection-id="${playlist.id}"]`)))[0],
  );
  await waitInPage(driver, (id) => location.hash.startsWith(`#/playlist/${id}`), { args: [playlist.id] });
  return waitInPage(driver, () => document.querySelectorAll('[data-slot=video-row]').length > 0);
}

before(async () => {
  // Keeping a window above others is the window manager's work.
  windowManager = await startWindowManager();
  site = await startFixtureSite(SITE_HOSTS, playerRoutes(ids));
  proxy = await startSiteProxy(site);
  home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-'));
  await mkdir(path.dirname(storeFile()), { recursive: true, mode: 0o700 });
  await writeFile(storeFile(), JSON.stringify({ playlists: [playlist] }), { mode: 0o600 });
  await launch();
});

after(async () => {
  await app?.close();
  await proxy?.close();
  await site?.close();
  await windowManager?.close();
  if (home) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const queue = (driver) =>
  driver.executeScript(() => {
    const rows = [...document.querySelectorAll('[data-slot=video-row]')];
    const repeat = document.querySelector('button[aria-label=Repeat]');
    return {
      rows: rows.map((row) => row.id.replace('video-item-', '')),
      current: rows.find((row) => row.hasAttribute('data-current'))?.id.replace('video-item-', ''),
      position: document.querySelector('[data-slot=queue-position]')?.textContent,
      repeat: repeat?.getAttribute('data-repeat-mode'),
    };
  });

// Runs `fn` inside the player's frame, which the stand-in built in place of the player element.
async function inPlayerFrame(driver, fn) {
  await driver.switchTo().frame(await driver.findElement(By.css('iframe#player')));
  try {
    return await fn();
  } finally {
    await driver.switchTo().defaultContent();
  }
}

const framePlaying = (driver) =>
  inPlayerFrame(driver, async () => ({
    video: await driver.findElement(By.id('video')).getText(),
    starts: Number(await driver.findElement(By.id('starts')).getText()),
  }));

async function waitForFrame(driver, video, minStarts = 1) {
  let seen;
  try {
    await driver.wait(async () => {
      seen = await framePlaying(driver).catch(() => null);
      return seen?.video === video && seen.starts >= minStarts;
    }, 15000);
  } catch (err) {
    err.message += `\nthe frame showed ${JSON.stringify(seen)}`;
    throw err;
  }
  return seen;
}

const endVideo = (driver) =>
  inPlayerFrame(driver, () => driver.findElement(By.id('end')).click());

test('the player from the site plays the first row and the queue follows its ends', async () => {
  const { driver } = app;
  await openPlaylist(driver);
  assert.deepEqual(await queue(driver), {
    rows: ids,
    current: 'v1',
    position: '1 / 4',
    repeat: 'none',
  });
  assert.equal(
    await driver.executeScript(() => document.querySelector('[data-slot=page-title] h1').textContent),
    'Journey <Mix>',
  );
  await waitForFrame(driver, 'v1');
  // the thumbnails came from the site's image host through the web view
  await waitInPage(driver, () =>
    [...document.querySelectorAll('[data-slot=video-row] img')].slice(0, 2).every(
      (img) => img.complete && img.naturalWidth === 2,
    ),
  );
  await app.screenshot('collection-playing');

  await endVideo(driver);
  await waitInPage(driver, () => document.querySelector('#video-item-v2[data-current]'));
  await waitForFrame(driver, 'v2');

  await driver.findElement(By.id('video-item-v4')).click();
  await waitForFrame(driver, 'v4');
  await endVideo(driver);
  // the last video ended without repeat: it stays; so it does when the player reports an error
  await inPlayerFrame(driver, () => driver.findElement(By.id('fail')).click());
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await queue(driver)).current, 'v4');
  assert.equal((await framePlaying(driver)).video, 'v4');
});

test('shuffle plays another video next and repeat one starts the same video again', async () => {
  const { driver } = app;
  await driver.findElement(By.css('button[aria-label=Shuffle]')).click();
  await endVideo(driver);
  await waitInPage(driver, () => !document.querySelector('#video-item-v4[data-current]'));
  const next = (await queue(driver)).current;
  assert.ok(ids.includes(next) && next !== 'v4', next);
  const before = await waitForFrame(driver, next);

  const repeat = await driver.findElement(By.css('button[aria-label=Repeat]'));
  await repeat.click();
  await repeat.click();
  assert.equal((await queue(driver)).repeat, 'one');
  await endVideo(driver);
  await waitForFrame(driver, next, before.starts + 1);
  assert.equal((await queue(driver)).current, next);
});

test('a bookmark moves its row to the top and is still there after a restart', async () => {
  const { driver } = app;
  const row = await driver.findElement(By.id('video-item-v3'));
  await driver.executeScript((el) => el.scrollIntoView({ block: 'center' }), row);
  await driver.actions().move({ origin: row }).perform();
  await row.findElement(By.css('button[aria-label=Bookmark]')).click();
  await waitInPage(driver, () =>
    document.querySelector('[data-slot=video-row]')?.id === 'video-item-v3',
  );
  await driver.wait(async () => {
    const stored = JSON.parse(await readFile(storeFile(), 'utf8'));
    return (stored.bookmarks ?? []).some(([id]) => id === 'v3');
  }, 10000);

  await app.close();
  await launch();
  await openPlaylist(app.driver);
  const after = await queue(app.driver);
  assert.deepEqual(after.rows, ['v3', 'v1', 'v2', 'v4']);
  assert.equal(after.current, 'v3');
  await waitForFrame(app.driver, 'v3');
});

test('the pin keeps the real window above others', async () => {
  const { driver } = app;
  const appWindow = await waitForAppWindow(driver);
  // What the window manager did, read from the X server: the state it keeps on the window.
  let states;
  const keptAbove = async (want) => {
    try {
      await driver.wait(async () => {
        states = await windowStates(appWindow);
        return states.includes('_NET_WM_STATE_ABOVE') === want;
      }, 5000);
    } catch (err) {
      err.message += `\nthe window's _NET_WM_STATE: ${JSON.stringify(states)}`;
      throw err;
    }
  };
  assert.equal(await invoke(driver, 'window:is-always-on-top'), false);
  await keptAbove(false);

  await driver.findElement(By.css('button[aria-label="Pin Window"]')).click();
  await driver.wait(until.elementLocated(By.css('button[aria-label="Unpin Window"]')), 5000);
  await driver.wait(async () => (await invoke(driver, 'window:is-always-on-top')) === true, 5000);
  await keptAbove(true);

  await driver.findElement(By.css('button[aria-label="Unpin Window"]')).click();
  await driver.wait(until.elementLocated(By.css('button[aria-label="Pin Window"]')), 5000);
  await driver.wait(async () => (await invoke(driver, 'window:is-always-on-top')) === false, 5000);
  await keptAbove(false);
});
