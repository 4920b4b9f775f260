// Starting the program again while it runs brings the running window forward and changes none of
// its files: a change the first instance has not written yet is still its own to write.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';

// A session bus of the journey's own, so that no other program answers for the identifier.
async function startBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0]);
    });
    daemon.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

function runToEnd(binary, env, timeout = 20000) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (c) => (output += c));
    child.stderr.on('data', (c) => (output += c));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the second start did not end: ${output}`));
    }, timeout);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

let bus;
let app;
before(async () => {
  bus = await startBus();
  app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
});
after(async () => {
  await app?.close();
  bus?.stop();
});

test('a second start leaves the running instance and its unsaved change alone', async () => {
  const { driver } = app;
  await waitForUrl(driver, /^http:\/\/localhost:\d+\/$/);
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  await invoke(driver, 'store:set', { rid, key: 'theme', value: 'dark' });

  const env = { ...process.env, ...app.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const second = await runToEnd(process.env.PELMORA_BINARY, env);
  assert.equal(second.code, 0, second.output);

  // The first instance still runs, has its window in front and writes its change.
  assert.equal(await invoke(driver, 'window:is-focused'), true);
  await invoke(driver, 'store:save', { rid });
  const file = path.join(app.env.XDG_DATA_HOME, 'com.brimhold.pelmora', 'app-data.json');
  assert.equal(JSON.parse(await readFile(file, 'utf8')).theme, 'dark');
  await app.screenshot('single-instance');
});
