// The window keeps its size and place from one run to the next: moved and resized, closed,
// started again on the same home, it opens where it was.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { launchApp, waitForUrl } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';
import { startWindowManager } from '../lib/window-manager.mjs';

let home;
let app;
let windowManager;
after(async () => {
  await app?.close();
  await windowManager?.close();
  if (home) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const stateFile = () =>
  path.join(home, '.config', 'com.brimhold.pelmora', '.window-state.json');

// The file is written only when the application exits.
async function waitForStateFile(timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return JSON.parse(await readFile(stateFile(), 'utf8'));
    } catch (err) {
      if (Date.now() > deadline) throw new Error(`no window-state file after exit: ${err.message}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

test('the window reopens at the size and place it had when it was closed', async () => {
  home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-state-'));
  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  const placed = { x: 150, y: 120, width: 900, height: 650 };
  await app.driver.manage().window().setRect(placed);
  assert.deepEqual(await app.driver.manage().window().getRect(), placed);

  // Closing the window ends the application, which writes the file.
  await app.driver.close();
  const saved = await waitForStateFile();
  assert.deepEqual(Object.keys(saved), ['main']);
  assert.deepEqual(Object.keys(saved.main), [
    'width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated',
    'fullscreen',
  ]);
  assert.deepEqual(
    [saved.main.width, saved.main.height, saved.main.x, saved.main.y, saved.main.maximized],
    [900, 650, 150, 120, false],
  );
  await app.close();

  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  assert.deepEqual(await app.driver.manage().window().getRect(), placed);
  await app.screenshot('window-state-reopened');
});

test('a window closed maximized reopens maximized', async () => {
  await app.close();
  await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-state-'));
  // Maximizing is the window manager's work.
  windowManager = await startWindowManager();

  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await app.driver.manage().window().maximize();
  assert.equal(await invoke(app.driver, 'window:is-maximized'), true);
  await app.driver.close();
  assert.equal((await waitForStateFile()).main.maximized, true);
  await app.close();

  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await app.driver.wait(() => invoke(app.driver, 'window:is-maximized'), 10000);
  await app.screenshot('window-state-maximized');
});
