// A window manager on the virtual display, for the journeys whose outcome is its work (a window
// maximized, a window kept above others), and what it says about a window, read from the X server.
import { execFile, spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { keysTo } from './x-input.mjs';

const run = promisify(execFile);

/** Runs xprop with `args` and returns its output, trimmed. */
async function xprop(args) {
  try {
    const { stdout } = await run('xprop', args, { timeout: 10000 });
    return stdout.trim();
  } catch (err) {
    err.message = `xprop ${args.join(' ')}: ${err.message}`;
    throw err;
  }
}

// Waits until no window is mapped on the display: a window manager takes up the windows it finds
// when it starts, and one of a program that has just ended is going away.
async function waitForNoWindows(timeout) {
  const { stdout } = await run('xwininfo', ['-root'], { timeout: 10000 });
  const root = Number(/Window id: (0x[0-9a-f]+)/i.exec(stdout)[1]);
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const found = (await run('xdotool', ['search', '--onlyvisible', '--name', '.*'])).stdout;
      last = found.split('\n').filter((id) => id && Number(id) !== root);
      if (last.length === 0) return;
    } catch (err) {
      last = err.message; // a window went away while it looked
    }
    if (Date.now() > deadline) throw new Error(`windows are still mapped: ${last}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * Starts a bare window manager (no configuration of its own but a full-screen key, see
 * toggleFullScreen) and waits until it manages the screen: it then names its check window on the
 * root window. Returns { close() }.
 */
export async function startWindowManager(timeout = 10000) {
  await waitForNoWindows(timeout);
  const dir = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-wm-'));
  const config = path.join(dir, 'wm.xml');
  // Alt+F11 is its key that takes the focused window into full screen or out of it.
  await writeFile(
    config,
    '<?xml version="1.0"?><JWM><Key mask="A" key="F11">fullscreen</Key></JWM>',
  );
  const child = spawn('jwm', ['-f', config], { stdio: ['ignore', 'pipe', 'pipe'] });
  // It tells why it stops on either stream.
  let said = '';
  const collect = (chunk) => {
    said += chunk;
  };
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);
  // Once it has exited and all it said has been read.
  const finished = new Promise((resolve) => child.once('close', resolve));
  const close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await finished;
    }
    await rm(dir, { recursive: true, force: true });
  };
  try {
    const deadline = Date.now() + timeout;
    for (;;) {
      if (child.exitCode !== null) {
        await finished;
        throw new Error(`the window manager exited with ${child.exitCode}: ${said}`);
      }
      const check = await xprop(['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => '');
      if (/window id # 0x[0-9a-f]+/i.test(check)) break;
      if (Date.now() > deadline) throw new Error('the window manager did not take the screen');
      await new Promise((r) => setTimeout(r, 100));
    }
  } catch (err) {
    await close();
    throw err;
  }
  return { close };
}

/**
 * The states the window manager keeps in window `id`'s _NET_WM_STATE, as atom names
 * (_NET_WM_STATE_ABOVE, ...); none when the property is not set.
 */
export async function windowStates(id) {
  const out = await xprop(['-id', id, '_NET_WM_STATE']);
  const match = /^_NET_WM_STATE\(ATOM\) = (.*)$/m.exec(out);
  return match ? match[1].split(',').map((name) => name.trim()).filter(Boolean) : [];
}

/**
 * Window `id`'s place and size as the X server has them: the top-left corner of the frame the
 * window manager put around it (the place a window is moved to) and the window's own size.
 */
export async function windowGeometry(id) {
  let out;
  try {
    ({ stdout: out } = await run('xwininfo', ['-id', id], { timeout: 10000 }));
  } catch (err) {
    err.message = `xwininfo -id ${id}: ${err.message}`;
    throw err;
  }
  const read = (label) => {
    const match = new RegExp(`^\\s*${label}:\\s+(-?\\d+)$`, 'm').exec(out);
    if (!match) throw new Error(`xwininfo gave no ${label}:\n${out}`);
    return Number(match[1]);
  };
  // Left, right, top and bottom; none without a window manager.
  const frame = await xprop(['-id', id, '_NET_FRAME_EXTENTS']);
  const extents = /= (\d+), (\d+), (\d+), (\d+)$/m.exec(frame);
  const [left, , top] = extents ? extents.slice(1).map(Number) : [0, 0, 0];
  return {
    x: read('Absolute upper-left X') - left,
    y: read('Absolute upper-left Y') - top,
    width: read('Width'),
    height: read('Height'),
  };
}

/** Takes window `id` into full screen or out of it as the user does, with the window manager's key. */
export async function toggleFullScreen(id) {
  await keysTo(id, 'alt+F11');
}
