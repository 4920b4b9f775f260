// The frame renders in the real window: home page, the empty collection pages, the sidebar
// toggle, and both looks chosen from the Appearance menu.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { clickWhenFound, launchApp, waitInPage } from '../lib/app.mjs';

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

const onLoopback = () =>
  window.location.origin.startsWith('http://localhost:') &&
  document.body.innerText.includes('A YouTube Playlist & Channel Player');

const rootClass = (driver) => driver.executeScript('return document.documentElement.className');
const background = (driver) =>
  driver.executeScript('return getComputedStyle(document.querySelector("main")).backgroundColor');

async function chooseTheme(driver, label) {
  const trigger = () => driver.findElement(By.css('[aria-label="Appearance"]'));
  await (await trigger()).click();
  // A menu that closed again before its item was clicked is opened once more.
  await clickWhenFound(driver, async () => {
    const items = await driver.findElements(By.css('[role="menuitem"]'));
    for (const candidate of items) if ((await candidate.getText()) === label) return candidate;
    const button = await trigger();
    if ((await button.getAttribute('aria-expanded')) !== 'true') await button.click();
    return null;
  });
}

test('the home page renders in the light look and then in the dark look', async () => {
  const { driver } = app;
  await waitInPage(driver, onLoopback);
  assert.equal(await driver.findElement(By.css('main h1')).getText(), 'Pelmora');

  await chooseTheme(driver, 'Light');
  await driver.wait(async () => (await rootClass(driver)) === 'light', 15000);
  // colours may still be easing in when the class flips
  await driver.wait(async () => (await background(driver)) === 'rgb(255, 255, 255)', 15000);
  await app.screenshot('frame-light');

  await chooseTheme(driver, 'Dark');
  await driver.wait(async () => (await rootClass(driver)) === 'dark', 15000);
  await driver.wait(async () => (await background(driver)) !== 'rgb(255, 255, 255)', 15000);
  await app.screenshot('frame-dark');
});

test('the empty pages and the sidebar toggle work in the window', async () => {
  const { driver } = app;
  await driver.executeScript('window.location.hash = "#/playlist"');
  await waitInPage(driver, () => document.body.innerText.includes('Select a playlist to view videos'));
  const title = await driver.findElement(By.xpath('//main//h1[text()="Playlists"]'));
  const padding = () => driver.executeScript('return getComputedStyle(arguments[0].parentElement).paddingLeft', title);
  assert.equal(await padding(), '8px');

  await driver.findElement(By.css('button[aria-label="Toggle Sidebar"]')).click();
  await driver.wait(async () => (await padding()) === '104px', 15000);
  const panelLeft = await driver.executeScript(
    'return document.querySelector("[data-slot=sidebar-container]").getBoundingClientRect().right',
  );
  await driver.wait(
    async () =>
      (await driver.executeScript(
        'return document.querySelector("[data-slot=sidebar-container]").getBoundingClientRect().right',
      )) <= 0,
    15000,
    `the panel still reaches ${panelLeft}px into the window`,
  );
  await app.screenshot('frame-collapsed');

  await driver.executeScript('window.location.hash = "#/nowhere"');
  await waitInPage(driver, () => document.querySelector('main')?.innerText.trim() === 'Not Found');
});
