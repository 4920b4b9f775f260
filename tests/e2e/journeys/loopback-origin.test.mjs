// The page is trusted on exactly one loopback origin: the port our server holds. Another local
// service's page never replaces it (so it never gets the page token), and the page that stays
// goes on calling.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { invoke } from '../lib/calls.mjs';

let app;
let other;
const asked = [];

before(async () => {
  // Another program's server on a local port, whose page reports whether it got the token.
  other = http.createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>other service</title><script>
      fetch(typeof window.__shell_post === 'function' ? '/had-token' : '/no-token');
    </script>`);
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  app = await launchApp();
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(app.driver, () => typeof window.__shell_post === 'function');
});
after(async () => {
  await app?.close();
  await new Promise((resolve) => other?.close(resolve));
});

test('a navigation to another local port is refused and the page keeps its calls', async () => {
  const { driver } = app;
  const ours = await driver.getCurrentUrl();
  const target = `http://localhost:${other.address().port}/`;
  await driver.executeScript('window.__stayed = true; location.href = arguments[0];', target);

  // The other service is asked, but its answer is never shown.
  await driver.wait(async () => asked.includes('/'), 15000);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await driver.getCurrentUrl(), ours);
  assert.equal(await driver.executeScript('return window.__stayed === true'), true);
  assert.deepEqual(asked, ['/']);

  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  assert.equal(typeof rid, 'number');
});
