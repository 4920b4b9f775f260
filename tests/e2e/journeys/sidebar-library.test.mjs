// The sidebar's library in the real window against the fixture site: adding a playlist and a
// channel through the dialog, a refresh that finds a new video (bold until opened), the Bookmarks
// tab's counts, and deleting through the native context menu and the confirm dialog.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';
import { startFixtureSite } from '../lib/fixture-site.mjs';
import { libraryRoutes } from '../lib/site-library.mjs';
import {
  clickIn,
  keys,
  keysTo,
  visibleWindows,
  waitForAppWindow,
  waitForNewWindow,
  waitForWindow,
} from '../lib/x-input.mjs';

const playlists = { PLjourney: { title: 'Journey Mix', videos: ['p1', 'p2', 'p3'] } };
const channels = { UCjourney: { title: 'Journey Channel', handle: 'journey', videos: ['c1', 'p2'] } };

let site;
let app;
let mainWindow;
before(async () => {
  site = await startFixtureSite(['www.youtube.com', 'youtube.com'], libraryRoutes({ playlists, channels }));
  app = await launchApp({ env: site.appEnv });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/#?\/?$/);
  await waitInPage(app.driver, () => document.querySelector('[role=tab]') !== null);
  mainWindow = await waitForAppWindow(app.driver);
});
after(async () => {
  await app?.close();
  await site?.close();
});

const route = (driver) => driver.executeScript('return decodeURIComponent(location.hash.slice(1))');

async function waitForRoute(driver, expected) {
  await waitInPage(driver, (r) => decodeURIComponent(location.hash.slice(1)) === r, { args: [expected] });
}

// [id, title, bold] of each row of a list, in the order shown.
const rowsOf = (driver, type) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-slot=collection-row][data-collection-type=' + arguments[0] + ']')]
       .map((r) => [r.dataset.collectionId, r.textContent, !!r.querySelector('.font-bold')]);`,
    type,
  );

async function clickText(driver, selector, text) {
  await waitInPage(
    driver,
    (s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.trim() === t),
    { args: [selector, text] },
  );
  await driver.executeScript(
    `const e = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     e.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0 }));
     e.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
     e.click();`,
    selector,
    text,
  );
}

async function add(driver, url) {
  const open = await driver.findElement({ css: 'button[aria-label=Add]' });
  await open.click();
  await waitInPage(driver, () => document.querySelector('[role=dialog][data-state=open] input') !== null);
  const input = await driver.findElement({ css: 'input[placeholder="Enter YouTube playlist or channel URL"]' });
  await input.sendKeys(url);
  await driver.findElement({ xpath: '//button[text()="Add"]' }).click();
  await waitInPage(driver, () => document.querySelector('[role=dialog]') === null);
}

test('add a playlist and a channel, see new videos bold, bookmarks counted, delete from the menu', async () => {
  const { driver } = app;

  // Adding: the dialog imports, stores, switches the tab and opens the collection.
  await add(driver, 'https://www.youtube.com/playlist?list=PLjourney&si=shared');
  await waitForRoute(driver, '/playlist/PLjourney');
  assert.deepEqual(await rowsOf(driver, 'playlist'), [['PLjourney', 'Journey Mix', false]]);
  await add(driver, 'https://www.youtube.com/@journey');
  await waitForRoute(driver, '/channel/UCjourney');
  assert.deepEqual(await rowsOf(driver, 'channel'), [['UCjourney', 'Journey Channel', false]]);

  const file = path.join(app.env.XDG_DATA_HOME, 'com.brimhold.pelmora', 'app-data.json');
  const storedIds = async (key) => {
    // Auto-save writes the file shortly after a change.
    await driver.wait(async () => {
      try {
        return JSON.parse(await readFile(file, 'utf8'))[key]?.length > 0;
      } catch {
        return false;
      }
    }, 10000);
    return JSON.parse(await readFile(file, 'utf8'))[key].map((r) => r.id);
  };
  assert.deepEqual(await storedIds('playlists'), ['PLjourney']);
  assert.deepEqual(await storedIds('channels'), ['UCjourney']);

  // A refresh from the Playlists tab's button finds a new video: bold until opened.
  playlists.PLjourney.videos.unshift('p0');
  await clickText(driver, '[role=tab]', 'Playlists');
  await waitForRoute(driver, '/playlist');
  await driver.findElement({ css: 'button[aria-label="Refresh playlists"]' }).click();
  await waitInPage(driver, () => document.querySelector('[data-slot=collection-row] .font-bold') !== null);
  assert.deepEqual(await rowsOf(driver, 'playlist'), [['PLjourney', 'Journey Mix', true]]);
  await app.screenshot('sidebar-library-bold');
  await clickText(driver, '[data-slot=collection-row] span', 'Journey Mix');
  await waitForRoute(driver, '/playlist/PLjourney?showBookmarkedOnly=false');
  assert.deepEqual(await rowsOf(driver, 'playlist'), [['PLjourney', 'Journey Mix', false]]);

  // Bookmarks: p2 is in both collections and counts for the playlist; c1 for the channel.
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: true });
  await invoke(driver, 'store:set', {
    rid,
    key: 'bookmarks',
    value: [['p2', { createdAt: 2 }], ['c1', { createdAt: 3 }], ['p3', { createdAt: 1 }], ['gone', { createdAt: 9 }]],
  });
  await clickText(driver, '[role=tab]', 'Bookmarks');
  await waitForRoute(driver, '/bookmarks');
  await waitInPage(driver, () => document.querySelectorAll('[data-slot=bookmark-row]').length === 2);
  const bookmarkRows = await driver.executeScript(
    `return [...document.querySelectorAll('[data-slot=bookmark-section]')].map((s) => s.textContent);`,
  );
  assert.deepEqual(bookmarkRows, ['PlaylistsJourney Mix2', 'ChannelsJourney Channel1']);
  await clickText(driver, '[data-slot=bookmark-row] span', 'Journey Channel');
  await waitForRoute(driver, '/channel/UCjourney?showBookmarkedOnly=true');

  // Delete the channel on screen through the native menu and the confirm dialog: it was the
  // last channel, so the view moves to the empty Channels page.
  await clickText(driver, '[role=tab]', 'Channels');
  await waitForRoute(driver, '/channel');
  await clickText(driver, '[data-slot=collection-row] span', 'Journey Channel');
  await waitForRoute(driver, '/channel/UCjourney?showBookmarkedOnly=false');
  const at = await driver.executeScript(
    `const r = document.querySelector('[data-slot=collection-row]').getBoundingClientRect();
     return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`,
  );
  const offset = await invoke(driver, 'webview:position');
  // A right click on the row; the keys go to the native menu once it is mapped.
  const rightClick = async () => {
    const before = await visibleWindows();
    await clickIn(mainWindow, at.x + offset.x, at.y + offset.y, 3);
    await waitForNewWindow(before);
  };

  // Cancel first: nothing changes.
  await rightClick();
  await keys('Down', 'Down', 'Return');
  await keysTo(await waitForWindow('^Delete Channel$'), 'Escape');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await route(driver), '/channel/UCjourney?showBookmarkedOnly=false');
  assert.equal((await rowsOf(driver, 'channel')).length, 1);

  await rightClick();
  await keys('Down', 'Down', 'Return');
  await keysTo(await waitForWindow('^Delete Channel$'), 'Return');
  await waitForRoute(driver, '/channel');
  assert.deepEqual(await rowsOf(driver, 'channel'), []);
  assert.deepEqual(JSON.parse(await readFile(file, 'utf8')).channels, []);
  assert.deepEqual(await storedIds('playlists'), ['PLjourney']);
});
