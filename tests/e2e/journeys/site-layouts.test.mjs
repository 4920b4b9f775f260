// Adding collections from pages in the layout the site serves today (lockup entries, a channel
// without a Home tab), and a page whose entries no version can read: the add dialog says so and
// nothing is stored.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';
import { startFixtureSite } from '../lib/fixture-site.mjs';
import { libraryRoutes } from '../lib/site-library.mjs';

const playlists = {
  PLtoday: { title: 'Today Mix', videos: ['t1', 't2'], layout: 'lockup' },
  PLfuture: { title: 'Future Mix', videos: ['f1'], layout: 'unknown' },
};
const channels = { UCtoday: { title: 'Today Channel', handle: 'today', videos: ['c1'], layout: 'lockup' } };

let site;
let app;
before(async () => {
  site = await startFixtureSite(['www.youtube.com', 'youtube.com'], libraryRoutes({ playlists, channels }));
  app = await launchApp({ env: site.appEnv });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/#?\/?$/);
  await waitInPage(app.driver, () => document.querySelector('[role=tab]') !== null);
});
after(async () => {
  await app?.close();
  await site?.close();
});

async function submit(driver, url) {
  const open = await driver.executeScript(
    "return document.querySelector('[role=dialog][data-state=open]') !== null",
  );
  if (!open) {
    // A dialog that closed stays in the page while it fades out.
    await waitInPage(driver, () => document.querySelector('[role=dialog]') === null);
    await driver.findElement({ css: 'button[aria-label=Add]' }).click();
  }
  await waitInPage(driver, () => document.querySelector('[role=dialog][data-state=open] input') !== null);
  const input = await driver.findElement({ css: 'input[placeholder="Enter YouTube playlist or channel URL"]' });
  await input.clear();
  await input.sendKeys(url);
  await driver.findElement({ xpath: '//button[text()="Add"]' }).click();
}

const route = (driver) => driver.executeScript('return decodeURIComponent(location.hash.slice(1))');

async function stored(driver, key) {
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: true });
  const [list] = await invoke(driver, 'store:get', { rid, key });
  return (list ?? []).map((r) => [r.id, r.title, r.items.map((v) => [v.id, v.duration])]);
}

test("collections in today's layout import; unreadable entries fail with a clear text", async () => {
  const { driver } = app;

  await submit(driver, 'https://www.youtube.com/playlist?list=PLfuture');
  // The text as the page holds it: while the dialog still fades in, WebDriver reads no visible text.
  const alert = await waitInPage(driver, () => document.querySelector('[role=dialog] [role=alert]')?.textContent);
  assert.equal(alert, "The site's pages held entries, but no video could be read from them");
  assert.deepEqual(await stored(driver, 'playlists'), []);

  await submit(driver, 'https://www.youtube.com/playlist?list=PLtoday');
  await waitInPage(driver, () => location.hash.startsWith('#/playlist/PLtoday'));
  assert.deepEqual(await stored(driver, 'playlists'), [
    ['PLtoday', 'Today Mix', [['t1', '4:20'], ['t2', '4:20']]],
  ]);

  await submit(driver, 'https://www.youtube.com/@today');
  await waitInPage(driver, () => location.hash.startsWith('#/channel/UCtoday'));
  assert.match(await route(driver), /^\/channel\/UCtoday/);
  assert.deepEqual(await stored(driver, 'channels'), [['UCtoday', 'Today Channel', [['c1', '4:20']]]]);
});
