// Real X input for the native parts of the window (menus, dialogs) that WebDriver cannot reach:
// xdotool against the virtual display the journeys run on.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { invoke } from './calls.mjs';

const run = promisify(execFile);

/** Runs xdotool with `args` and returns its output, trimmed. */
export async function xdotool(args, { timeout = 10000 } = {}) {
  try {
    const { stdout } = await run('xdotool', args, { timeout });
    return stdout.trim();
  } catch (err) {
    err.message = `xdotool ${args.join(' ')}: ${err.message}`;
    throw err;
  }
}

/**
 * Waits until a visible window whose title matches `title` (a regular expression) is mapped. A
 * search ends early with an X error when a window it looks at goes away meanwhile (the program
 * makes and drops windows of its own): such a search is made again until the time is up.
 */
export async function waitForWindow(title, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const left = deadline - Date.now();
    try {
      const found = await xdotool(['search', '--sync', '--onlyvisible', '--name', title], {
        timeout: Math.max(left, 1),
      });
      const id = found.split('\n')[0];
      if (/^\d+$/.test(id)) return id;
    } catch (err) {
      if (Date.now() + 100 >= deadline) throw err;
    }
    if (Date.now() + 100 >= deadline) throw new Error(`no window named ${title} was mapped`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Waits until the main window, the one `driver` runs in, is mapped, and returns its id. */
export async function waitForAppWindow(driver, timeout = 10000) {
  const title = await invoke(driver, 'window:title');
  return waitForWindow(`^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`, timeout);
}

/** Gives the keyboard to window `id` and sends it `keys` one after the other. */
export async function keysTo(id, ...keys) {
  await xdotool(['windowfocus', '--sync', id]);
  await xdotool(['key', '--clearmodifiers', ...keys]);
}

/** Sends `keys` to whatever holds the keyboard (a popped-up menu grabs it). */
export async function keys(...names) {
  await xdotool(['key', '--clearmodifiers', ...names]);
}

/** Moves the pointer to (x, y) inside window `id` and clicks `button` there. */
export async function clickIn(id, x, y, button = 1) {
  await xdotool(['mousemove', '--window', id, String(x), String(y)]);
  await xdotool(['click', String(button)]);
}

/** The ids of the windows mapped now. */
export async function visibleWindows() {
  const found = await xdotool(['search', '--onlyvisible', '--name', '.*']).catch(() => '');
  return found.split('\n').filter(Boolean);
}

/**
 * Waits until a window that is not among `before` is mapped and larger than a few pixels: a menu
 * popped up after `before` was taken.
 */
export async function waitForNewWindow(before, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    for (const id of await visibleWindows()) {
      if (before.includes(id)) continue;
      const geometry = await xdotool(['getwindowgeometry', id]).catch(() => '');
      const size = /Geometry: (\d+)x(\d+)/.exec(geometry);
      if (size && Number(size[1]) > 20 && Number(size[2]) > 20) return id;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no new window was mapped');
}
