// The window opens on the embedded front end, moves to the loopback origin, and every page it
// is served carries the content security policy.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';

let app;
before(async () => {
  app = await launchApp();
});
after(async () => {
  await app?.close();
});

const rendered = () => {
  const root = document.getElementById('root');
  return root !== null && root.childElementCount > 0 && document.body.innerText.trim().length > 0;
};

// Reads the policy header and media type the page's own origin serves for `path`.
async function servedHeaders(driver, path) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0]).then(
       (r) => done({ status: r.status, type: r.headers.get('content-type'),
                     csp: r.headers.get('content-security-policy') }),
       (e) => done({ error: String(e) }));`,
    path,
  );
}

// Whether inline script, which the policy's hashes forbid, runs when added to the page.
async function inlineScriptRuns(driver) {
  await driver.executeScript(`
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.append(s);
    document.body.insertAdjacentHTML('beforeend',
      '<img alt="" src="data:," onerror="window.__inlineRan = true" onload="window.__inlineRan = true">');
  `);
  await new Promise((r) => setTimeout(r, 500));
  return driver.executeScript('return window.__inlineRan');
}

test('the window opens and the page renders on the loopback origin', async () => {
  const { driver } = app;
  await waitForUrl(driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(driver, rendered);
  assert.equal(await driver.getTitle(), 'Pelmora');
  const rect = await driver.manage().window().getRect();
  assert.deepEqual([rect.width, rect.height], [800, 600]);
  await app.screenshot('window-opens');
});

test('the window cannot be made smaller than its least size', async () => {
  const { driver } = app;
  await driver.manage().window().setRect({ width: 200, height: 100 });
  const rect = await driver.manage().window().getRect();
  assert.deepEqual([rect.width, rect.height], [400, 275]);
  await driver.manage().window().setRect({ width: 800, height: 600 });
});

test('the embedded origin serves the page with the policy header', async () => {
  const { driver } = app;
  await driver.get('pelmora://localhost/index.html');
  await waitInPage(driver, rendered);
  assert.match(await driver.getCurrentUrl(), /^pelmora:\/\/localhost\//);

  const page = await servedHeaders(driver, '/');
  assert.equal(page.status, 200);
  assert.match(page.type, /^text\/html/);
  assert.ok(page.csp, 'the page carries a policy');
  const directives = new Map(
    page.csp.split(';').map((d) => {
      const [name, ...sources] = d.trim().split(' ');
      return [name, sources];
    }),
  );
  assert.deepEqual(directives.get('default-src'), ["'self'", 'https://*']);
  const hashes = directives.get('script-src').filter((s) => s.startsWith("'sha256-"));
  assert.equal(hashes.length, 2);

  const script = await driver.executeScript(
    "return document.querySelector('script[type=module]').getAttribute('src')",
  );
  const asset = await servedHeaders(driver, script);
  assert.equal(asset.status, 200);
  assert.match(asset.type, /^text\/javascript/);
  assert.equal(asset.csp, null);

  assert.equal(await inlineScriptRuns(driver), false);
  await app.screenshot('embedded-origin');
});

test('the main frame does not leave our origins', async () => {
  const { driver } = app;
  let served = 0;
  const elsewhere = http.createServer((req, res) => {
    served += 1;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<p>elsewhere</p>');
  });
  await new Promise((r) => elsewhere.listen(0, '127.0.0.1', r));
  try {
    const target = `http://127.0.0.1:${elsewhere.address().port}/`;
    await driver.get('pelmora://localhost/index.html');
    await waitInPage(driver, rendered);
    await driver.executeScript('window.location.href = arguments[0]', target);
    await driver.wait(() => served > 0, 5000);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await driver.getCurrentUrl(), /^pelmora:\/\/localhost\//);
    assert.equal(await driver.executeScript('return document.body.innerText.includes("elsewhere")'), false);
  } finally {
    elsewhere.close();
  }
});

test('a page call is answered only when it carries the page token', async () => {
  const { driver } = app;
  await driver.get('pelmora://localhost/index.html');
  await waitInPage(driver, rendered);
  await driver.executeScript(`
    window.__replies = [];
    const own = window.__shell_receive;
    window.__shell_receive = (text) => {
      window.__replies.push(JSON.parse(text));
      return own(text);
    };
    const call = (id) => JSON.stringify({ id, op: 'event:listen', args: { event: 'e2e-probe' } });
    const bare = window.webkit.messageHandlers.shell;
    bare.postMessage(call(900002));
    bare.postMessage({ token: '0'.repeat(64), message: call(900003) });
    window.__shell_post(call(900001));
  `);
  const replies = await waitInPage(driver, () =>
    window.__replies.some((r) => r.id === 900001) ? window.__replies : null,
  );
  const answered = replies.find((r) => r.id === 900001);
  assert.equal(answered.kind, 'reply');
  assert.equal(answered.ok, true);
  await new Promise((r) => setTimeout(r, 500));
  const ids = await driver.executeScript('return window.__replies.map((r) => r.id)');
  assert.deepEqual(ids, [900001]);
});
