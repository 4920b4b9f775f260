// The page's native context menu and confirm dialog, answered with real input in the real window,
// and the page's store reaching its file.
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import {
  channel,
  channelMessages,
  eventsNamed,
  invoke,
  post,
  reply,
  waitForEvent,
} from '../lib/calls.mjs';
import { clickIn, keys, keysTo, waitForAppWindow, waitForWindow } from '../lib/x-input.mjs';

let app;
let mainWindow;
before(async () => {
  app = await launchApp();
  const { driver } = app;
  await waitForUrl(driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(driver, () => typeof window.__shell_post === 'function');
  mainWindow = await waitForAppWindow(driver);
});
after(async () => {
  await app?.close();
});

const playlistId = 'PLj0urney-"q"\\é';

// A right click in the page, as a user's would be: the menu then opens where it happened.
async function rightClickInPage(driver) {
  await driver.executeScript(`
    window.__journeyContext = 0;
    window.addEventListener('contextmenu', () => { window.__journeyContext += 1; },
                            { once: true });`);
  await clickIn(mainWindow, 400, 400, 3);
  await waitInPage(driver, () => window.__journeyContext > 0);
}

async function popPlaylistMenu(driver) {
  const view = channel();
  const remove = channel();
  const rid = await invoke(driver, 'menu:new', {
    items: [
      { id: `view-playlist-${playlistId}`, text: 'View In Browser', action: view },
      { separator: true },
      { id: `delete-playlist-${playlistId}`, text: 'Delete', action: remove },
    ],
  });
  await rightClickInPage(driver);
  // Answered only once the menu has closed; give it a moment to open.
  const popped = await post(driver, 'menu:popup', { rid });
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await driver.executeScript('return window.__journey.replies[arguments[0]] ?? null', popped), null);
  return { view, remove, closed: () => reply(driver, popped) };
}

test('Delete chosen in the native context menu reaches the page as "delete-playlist"', async () => {
  const { driver } = app;
  await invoke(driver, 'event:listen', { event: 'delete-playlist' });

  // Escape closes the menu and chooses nothing.
  const dismissed = await popPlaylistMenu(driver);
  await keys('Escape');
  assert.deepEqual(await dismissed.closed(), { ok: true, value: null });

  const chosen = await popPlaylistMenu(driver);
  await keys('Down', 'Down', 'Return');
  assert.deepEqual(await chosen.closed(), { ok: true, value: null });
  const events = await waitForEvent(driver, 'delete-playlist');
  assert.deepEqual(events, [{ event: 'delete-playlist', payload: playlistId }]);
  // The sidebar hears the event too and asks before deleting; the question is declined.
  await keysTo(await waitForWindow('^Delete Playlist$'), 'Escape');
  await waitInPage(driver, (n) => window.__journey.channels[n]?.length > 0, {
    args: [chosen.remove.__channel],
  });
  assert.deepEqual(await channelMessages(driver, chosen.remove), [`delete-playlist-${playlistId}`]);
  assert.deepEqual(await channelMessages(driver, chosen.view), []);

  // The other item goes only to its own action; it is no app event.
  const other = await popPlaylistMenu(driver);
  await keys('Down', 'Return');
  assert.deepEqual(await other.closed(), { ok: true, value: null });
  await waitInPage(driver, (n) => window.__journey.channels[n]?.length > 0, {
    args: [other.view.__channel],
  });
  assert.deepEqual(await channelMessages(driver, other.view), [`view-playlist-${playlistId}`]);
  assert.equal((await eventsNamed(driver, 'delete-playlist')).length, 1);
  for (const ch of [dismissed.view, dismissed.remove, other.remove])
    assert.deepEqual(await channelMessages(driver, ch), []);
});

test('the confirm dialog answers the page with the button chosen', async () => {
  const { driver } = app;
  const ask = () =>
    post(driver, 'dialog:confirm', {
      message: 'Are you sure you want to delete "Journey"?',
      title: 'Delete Playlist',
      kind: 'warning',
    });

  for (const [key, answer] of [
    ['Return', true],
    ['Escape', false],
  ]) {
    const id = await ask();
    const dialog = await waitForWindow('^Delete Playlist$');
    // The page keeps running while the question is open, and has no answer yet.
    const early = await driver.executeScript('return window.__journey.replies[arguments[0]]', id);
    assert.equal(early, null);
    await keysTo(dialog, key);
    assert.deepEqual(await reply(driver, id), { ok: true, value: answer }, `answered with ${key}`);
  }
});

test('a saved store is written to app-data.json in the data directory', async () => {
  const { driver } = app;
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  await invoke(driver, 'store:set', { rid, key: 'journey', value: { saved: [1, 'two'] } });
  await invoke(driver, 'store:save', { rid });

  const file = path.join(app.env.XDG_DATA_HOME, 'com.brimhold.pelmora', 'app-data.json');
  const saved = JSON.parse(await readFile(file, 'utf8'));
  assert.deepEqual(saved.journey, { saved: [1, 'two'] });
  assert.equal((await stat(file)).mode & 0o777, 0o600);
});
