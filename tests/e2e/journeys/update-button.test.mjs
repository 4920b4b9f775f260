// The sidebar's update button: a newer release on the release server downloads and verifies in the
// background and the pill "Update Available" appears at the foot of the sidebar; a click tries the
// install, which a program run from its build folder refuses, and the pill comes back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { startFixtureSite } from '../lib/fixture-site.mjs';

const run = promisify(execFile);
const repo = path.resolve(import.meta.dirname, '..', '..', '..');
const host = 'updates.brimhold.com';
const packageName = 'pelmora-0.7.0-linux-x86_64.tar.gz';

let work;
let site;
let app;

before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-button-'));
  await run('minisign', ['-G', '-W', '-p', `${work}/key.pub`, '-s', `${work}/key.sec`]);
  await run(path.join(repo, 'scripts', 'release'), [
    '--key', `${work}/key.sec`, '--base-url', `https://${host}/pelmora/`, '--out', `${work}/out`,
    '--executable', path.join(path.dirname(process.env.PELMORA_BINARY), 'pelmora-next'),
    '--version', '0.7.0',
  ]);
  const bytes = await readFile(`${work}/out/${packageName}`);
  site = await startFixtureSite([host], {
    [`${host} /pelmora/latest.json`]: async (req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(await readFile(`${work}/out/latest.json`));
    },
    [`${host} /pelmora/${packageName}`]: (req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      res.end(bytes);
    },
  });
});

after(async () => {
  await app?.close();
  await site?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

const pillText = () => {
  const button = document.querySelector('[data-slot=sidebar-footer] [data-slot=update-button]');
  return button && !button.disabled ? button.textContent : false;
};

test('a verified download shows the pill; a refused install brings it back', async () => {
  const pubkey = (await readFile(`${work}/key.pub`)).toString('base64');
  app = await launchApp({ env: { ...site.appEnv, PELMORA_TEST_UPDATER_PUBKEY: pubkey } });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  assert.equal(await waitInPage(app.driver, pillText, { timeout: 60000 }), 'Update Available');
  await app.screenshot('update-button-pill');

  await app.driver.executeScript(() => {
    window.__updateErrors = [];
    const log = console.error;
    console.error = (...args) => {
      window.__updateErrors.push(args.map(String).join(' '));
      log(...args);
    };
    document.querySelector('[data-slot=update-button]').click();
  });
  // The program runs from its build folder, which holds no bundle: the install is refused and
  // the pill can be clicked again.
  const logged = await waitInPage(app.driver, () => window.__updateErrors.join('\n') || false, {
    timeout: 30000,
  });
  assert.match(logged, /^Update installation failed: .*holds no bundle descriptor/);
  assert.equal(await waitInPage(app.driver, pillText), 'Update Available');
  assert.ok(site.requests.some((r) => r.url === `/pelmora/${packageName}`));
});
