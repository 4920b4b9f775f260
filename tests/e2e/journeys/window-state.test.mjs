// The window keeps its size and place from one run to the next: moved and resized, closed,
// started again on the same home, it opens where it was; restored maximized, it un-maximizes to
// its record's place and size, and restored in full screen it leaves it for them; ended by a
// signal as a session's log out does, it still writes.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { after, test } from 'node:test';
import { launchApp, waitForUrl } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';
import {
  startWindowManager,
  toggleFullScreen,
  windowGeometry,
  windowStates,
} from '../lib/window-manager.mjs';
import { waitForAppWindow } from '../lib/x-input.mjs';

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

async function freshHome() {
  await app?.close();
  if (home) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  home = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-state-'));
}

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
  // Placed as a user leaves it, and only then maximized: the place it had is the one to return
  // to, not one the window passes through on its way.
  const normal = { x: 300, y: 200, width: 800, height: 600 };
  await app.driver.manage().window().setRect(normal);
  await expectGeometry(await waitForAppWindow(app.driver), normal, 'placing it');
  await app.driver.manage().window().maximize();
  assert.equal(await invoke(app.driver, 'window:is-maximized'), true);
  await app.driver.close();
  const saved = (await waitForStateFile()).main;
  assert.deepEqual(
    [saved.maximized, saved.prev_x, saved.prev_y, saved.width, saved.height],
    [true, 300, 200, 800, 600],
  );
  await app.close();

  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await app.driver.wait(() => invoke(app.driver, 'window:is-maximized'), 10000);
  await app.screenshot('window-state-maximized');
});

// Starts the program under the window manager with `record` as its saved state; returns the
// X window of its main window.
async function launchWithRecord(record) {
  await freshHome();
  windowManager ??= await startWindowManager();
  await mkdir(path.dirname(stateFile()), { recursive: true });
  await writeFile(stateFile(), JSON.stringify({ main: record }, null, 2));
  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  return waitForAppWindow(app.driver);
}

// Waits until the program itself answers `op` with `expected`: what the X server shows reaches
// the program only when the program reads it.
async function programSays(op, expected) {
  let last;
  try {
    await app.driver.wait(
      async () => isDeepStrictEqual((last = await invoke(app.driver, op)), expected),
      10000,
    );
  } catch (err) {
    err.message += `\nthe program still answers ${op} with ${JSON.stringify(last)}`;
    throw err;
  }
}

// Waits until the window has the expected size and place, as the X server tells them.
async function expectGeometry(id, expected, after) {
  let geometry;
  try {
    await app.driver.wait(async () => {
      geometry = await windowGeometry(id);
      return ['x', 'y', 'width', 'height'].every((k) => geometry[k] === expected[k]);
    }, 5000);
  } catch (err) {
    err.message += `\nthe window after ${after}: ${JSON.stringify(geometry)}`;
    throw err;
  }
}

test('a window restored maximized un-maximizes to the size and place of its record', async () => {
  // As a window maximized at 1000x700 at (250, 200) leaves it. The window manager keeps a window
  // on the screen (1280 wide), so the place leaves room for the frame beside it.
  const id = await launchWithRecord({
    width: 1000, height: 700, x: 0, y: 0, prev_x: 250, prev_y: 200,
    maximized: true, visible: true, decorated: true, fullscreen: false,
  });
  const maximizedOnScreen = async () => {
    const states = await windowStates(id);
    return states.includes('_NET_WM_STATE_MAXIMIZED_VERT') &&
      states.includes('_NET_WM_STATE_MAXIMIZED_HORZ');
  };
  await app.driver.wait(maximizedOnScreen, 10000);
  // And it stays so: nothing of the restore undoes it a moment later.
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await maximizedOnScreen(), true, 'the window did not stay maximized');
  await programSays('window:is-maximized', true);

  await invoke(app.driver, 'window:internal-toggle-maximize');
  await app.driver.wait(async () => !(await maximizedOnScreen()), 10000);
  await expectGeometry(id, { x: 250, y: 200, width: 1000, height: 700 }, 'un-maximizing');

  // The close reaches the program by the driver, beside the window manager's news: the program
  // must have heard of the un-maximize, as it has when a user closes the window.
  await programSays('window:is-maximized', false);
  await app.driver.close();
  const saved = (await waitForStateFile()).main;
  assert.deepEqual(
    [saved.width, saved.height, saved.x, saved.y, saved.maximized],
    [1000, 700, 250, 200, false],
  );
});

test('a window restored in full screen leaves it for the place and size of its record', async () => {
  const id = await launchWithRecord({
    width: 900, height: 650, x: 150, y: 120, prev_x: 0, prev_y: 0,
    maximized: false, visible: true, decorated: true, fullscreen: true,
  });
  const fullScreen = async () => (await windowStates(id)).includes('_NET_WM_STATE_FULLSCREEN');
  await app.driver.wait(fullScreen, 10000);

  await toggleFullScreen(id);
  await app.driver.wait(async () => !(await fullScreen()), 10000);
  await expectGeometry(id, { x: 150, y: 120, width: 900, height: 650 }, 'leaving full screen');
});

test('a quit by signal keeps the window state and the last store change', async () => {
  await freshHome();
  app = await launchApp({ home });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  // A store that only the exit writes: saved neither on a change nor after one.
  const rid = await invoke(app.driver, 'store:load', {
    path: 'signal-probe.json',
    autoSave: false,
  });
  await invoke(app.driver, 'store:set', { rid, key: 'last-change', value: 'kept' });
  const placed = { x: 180, y: 140, width: 860, height: 620 };
  await app.driver.manage().window().setRect(placed);
  const rect = await app.driver.manage().window().getRect();
  // The signal reaches the program beside the X server's news of the resize: the program must
  // have taken the size in before it is told to quit.
  await programSays('window:inner-size', { width: rect.width, height: rect.height });

  const pid = await app.pid();
  // A session that ends sends SIGHUP right after SIGTERM: it must not cut the quit short.
  process.kill(pid, 'SIGTERM');
  // Gone, or ended and waiting for its parent (the driver) to take its status.
  const running = () =>
    readFile(`/proc/${pid}/stat`, 'utf8').then((stat) => !/^\d+ \(.*\) Z/.test(stat), () => false);
  const deadline = Date.now() + 15000;
  while (await running()) {
    if (Date.now() > deadline) throw new Error('the program did not end on SIGTERM');
    try {
      process.kill(pid, 'SIGHUP');
    } catch (err) {
      if (err.code !== 'ESRCH') throw err; // ended since
    }
    await new Promise((r) => setTimeout(r, 1));
  }

  const saved = (await waitForStateFile(1000)).main;
  assert.deepEqual(
    [saved.width, saved.height, saved.x, saved.y],
    [rect.width, rect.height, rect.x, rect.y],
  );
  const store = path.join(home, '.local', 'share', 'com.brimhold.pelmora', 'signal-probe.json');
  assert.equal(JSON.parse(await readFile(store, 'utf8'))['last-change'], 'kept');
});
