// Starts the real binary through WebKitWebDriver, one driver per journey, with a fresh home.
import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifactsDir = path.resolve(here, '..', 'artifacts');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, child, deadline) {
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// Home layout handed to the binary: HOME and the XDG directories under one temp dir.
async function makeHome(existing) {
  const home = existing ?? (await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-')));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  for (const dir of Object.values(env)) await mkdir(dir, { recursive: true, mode: 0o700 });
  return { home, env };
}

const readProc = (file) => readFile(file, 'utf8').catch(() => '');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The running processes started on `home`: the driver, the program it started and the program's
// web processes, which may outlive it for a moment. One that has ended shows no environment.
async function processesOn(home) {
  const found = [];
  for (const pid of (await readdir('/proc')).filter((name) => /^\d+$/.test(name))) {
    if ((await readProc(`/proc/${pid}/environ`)).split('\0').includes(`HOME=${home}`))
      found.push(Number(pid));
  }
  return found;
}

// Ends what still runs on `home` and waits until all of it has gone, so that the next start finds
// neither its windows on the display nor its lock on the home. Each process is asked once to end
// (the program then writes its files as at any quit), and made to after five seconds.
async function endProcessesOn(home) {
  const asked = new Set();
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const deadline = Date.now() + 5000;
    for (;;) {
      const left = await processesOn(home);
      if (left.length === 0) return;
      if (Date.now() > deadline) break;
      for (const pid of left) {
        if (asked.has(`${signal} ${pid}`)) continue;
        asked.add(`${signal} ${pid}`);
        try {
          process.kill(pid, signal);
        } catch {
          // ended meanwhile
        }
      }
      await pause(100);
    }
  }
  throw new Error(`processes ${(await processesOn(home)).join(', ')} still run on ${home}`);
}

// The program started on `home`: its process ids.
async function programPids(home) {
  const programs = [];
  for (const pid of await processesOn(home))
    if ((await readProc(`/proc/${pid}/comm`)).trim() === 'pelmora') programs.push(pid);
  return programs;
}

// The program started on `home`, then its web processes' mapped files.
async function pageExtensionLoaded(home) {
  const programs = await programPids(home);
  for (const pid of await processesOn(home)) {
    const status = await readProc(`/proc/${pid}/status`);
    const parent = Number(/^PPid:\s+(\d+)$/m.exec(status)?.[1]);
    if (!programs.includes(parent) || !/^Name:\s+WebKitWebProces/m.test(status)) continue;
    if ((await readProc(`/proc/${pid}/maps`)).includes('/page-extensions/libshell-page-extension.so'))
      return true;
  }
  return false;
}

/**
 * Launches the application and returns a WebDriver session on its main web view.
 * `options.env` adds to the binary's environment; `options.args` adds to its arguments.
 * `options.home` starts it on the home of an earlier launch, which close() then leaves in place.
 */
export async function launchApp(options = {}) {
  const binary = process.env.PELMORA_BINARY;
  if (!binary) throw new Error('PELMORA_BINARY is not set (use tests/e2e/run <build-dir>)');
  const keepHome = Boolean(options.home);
  const { home, env: homeEnv } = await makeHome(options.home);
  const port = await freePort();
  const driverLog = [];
  const child = spawn(process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...homeEnv, ...(options.env || {}) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const collect = (chunk) => driverLog.push(chunk.toString());
  child.stdout.on('data', collect);
  child.stderr.on('data', collect);

  const url = `http://127.0.0.1:${port}`;
  let driver;
  try {
    await waitForDriver(url, child, Date.now() + 15000);
    const caps = new Capabilities({
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...(options.args || [])] },
    });
    driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
    // A program that never comes up leaves the session waiting with no end of its own.
    const session = driver.getSession();
    session.catch(() => {}); // its failure is the race's, or comes after the launch has failed
    let timer;
    await Promise.race([
      session,
      new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error('no session within 30 s')), 30000);
      }),
    ]).finally(() => clearTimeout(timer));
  } catch (err) {
    await endProcessesOn(home);
    if (!keepHome) await rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    err.message += `\n--- driver and application output ---\n${driverLog.join('')}`;
    throw err;
  }

  let closed = false;
  return {
    driver,
    home,
    env: homeEnv,
    output: () => driverLog.join(''),
    // Whether a web process of this launch has the page extension loaded.
    pageExtensionLoaded: () => pageExtensionLoaded(home),
    // The program's process id: there must be exactly one.
    async pid() {
      const programs = await programPids(home);
      if (programs.length !== 1) throw new Error(`${programs.length} programs run on ${home}`);
      return programs[0];
    },
    async screenshot(name) {
      await mkdir(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, `${name}.png`);
      await writeFile(file, await driver.takeScreenshot(), 'base64');
      return file;
    },
    async close() {
      if (closed) return;
      closed = true;
      // The application may already be gone, or may not answer: the driver is ended anyway.
      await Promise.race([
        driver.quit().catch(() => {}),
        new Promise((r) => setTimeout(r, 10000).unref()),
      ]);
      await endProcessesOn(home);
      if (!keepHome) await rm(home, { recursive: true, force: true });
    },
  };
}

/**
 * Waits until `fn` (run in the page) returns a truthy value, and returns it. A page that is
 * replaced while `fn` runs (start-up moves the window to another origin) is tried again.
 */
export async function waitInPage(driver, fn, { timeout = 15000, args = [] } = {}) {
  let lastError;
  try {
    return await driver.wait(async () => {
      try {
        return await driver.executeScript(fn, ...args);
      } catch (err) {
        lastError = err;
        return false;
      }
    }, timeout);
  } catch (err) {
    if (lastError) err.message += `\nlast error in the page: ${lastError.message}`;
    throw err;
  }
}

/**
 * Finds an element with `find(driver)` (null while it is not there yet) and clicks it. React may
 * replace the element between the find and the click (a menu still opening, a list re-rendering):
 * the stale reference is dropped and the element found again.
 */
export async function clickWhenFound(driver, find, timeout = 15000) {
  let lastError;
  try {
    await driver.wait(async () => {
      try {
        const element = await find(driver);
        if (!element) return false;
        await element.click();
        return true;
      } catch (err) {
        if (err?.name !== 'StaleElementReferenceError') throw err;
        lastError = err;
        return false;
      }
    }, timeout);
  } catch (err) {
    if (lastError) err.message += `\nlast stale reference: ${lastError.message}`;
    throw err;
  }
}

/**
 * In the page, as an expression: whether the page's own scripts have run. Its module scripts run
 * before its DOMContentLoaded handlers end.
 */
export const pageScriptsRun =
  "(performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd ?? 0) > 0";

/**
 * Waits until the page in the main frame is at an address matching `pattern` and its own scripts
 * have run (its bridge to the native side is in place). The address the driver reports can be one
 * that the window is still on its way to while the page before it is the one that runs scripts;
 * the page itself tells both.
 */
export async function waitForUrl(driver, pattern, timeout = 15000) {
  let last = '(none read)';
  try {
    await driver.wait(async () => {
      const page = await driver
        .executeScript(
          `return { url: location.href, loaded: ${pageScriptsRun} };`,
        )
        .catch((err) => {
          last = `(the script did not run: ${err.message})`; // replaced while it ran
          return null;
        });
      if (!page) return false;
      last = `${page.url}${page.loaded ? '' : ' (its scripts not run yet)'}`;
      return page.loaded && pattern.test(page.url);
    }, timeout);
  } catch (err) {
    err.message += `\nwaiting for the page at ${pattern}; the last one read: ${last}`;
    throw err;
  }
}
