// Once started, the page runs on the loopback origin; the calls it makes from there are answered
// or refused by the compiled-in grants, and a refused call changes nothing.
import assert from 'node:assert/strict';
import { access } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { call, callByRequest, invoke, requestText } from '../lib/calls.mjs';

let app;
before(async () => {
  app = await launchApp();
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(app.driver, () => typeof window.__shell_post === 'function');
});
after(async () => {
  await app?.close();
});

const exists = (file) =>
  access(file).then(
    () => true,
    () => false,
  );

test('granted calls from the loopback origin round-trip', async () => {
  const { driver } = app;
  const origin = await driver.executeScript('return window.location.origin');
  assert.match(origin, /^http:\/\/localhost:\d+$/);

  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  assert.equal(typeof rid, 'number');
  const version = await invoke(driver, 'store:set', {
    rid,
    key: 'journey-probe',
    value: { n: 1, s: 'é' },
  });
  assert.deepEqual(await invoke(driver, 'store:get', { rid, key: 'journey-probe' }), [
    { n: 1, s: 'é' },
    true,
    version,
  ]);
  assert.deepEqual(await invoke(driver, 'store:get', { rid, key: 'never-set' }), [null, false, 0]);

  for (const value of [true, false]) {
    assert.equal(await invoke(driver, 'window:set-always-on-top', { value }), null);
    assert.equal(await invoke(driver, 'window:is-always-on-top'), value);
  }
});

test('refused calls get the exact text and change nothing', async () => {
  const { driver } = app;
  const titleBefore = await invoke(driver, 'window:title');
  const target = path.join(app.home, 'written-by-page.txt');

  const refused = [
    ['window:set-title', { title: 'Changed by the page' }],
    ['fs:write-file', { path: target, data: [104, 105], options: {} }],
    ['launcher:execute', { program: 'sh', args: ['-c', `touch ${target}`] }],
    // Granted to the embedded origin only.
    ['window-state:filename', {}],
  ];
  for (const [op, args] of refused) {
    assert.deepEqual(await call(driver, op, args), {
      ok: false,
      error: `Command ${op} not allowed by ACL`,
    });
  }
  assert.equal(await invoke(driver, 'window:title'), titleBefore);
  assert.equal(await exists(target), false);
});

test('a large value goes by request exactly, under the same grants and refusals', async () => {
  const { driver } = app;
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  const value = Array.from({ length: 4000 }, (_, i) => ({ i, title: `Café\u2028 😀 "${i}" \\` }));
  const written = await callByRequest(driver, 'store:set', { rid, key: 'big-probe', value });
  assert.equal(typeof written.value, 'number');
  const version = written.value;
  assert.deepEqual(await callByRequest(driver, 'store:get', { rid, key: 'big-probe' }), {
    ok: true,
    value: [value, true, version],
  });
  // The ordinary route reads the same value.
  assert.deepEqual(await invoke(driver, 'store:get', { rid, key: 'big-probe' }), [
    value,
    true,
    version,
  ]);

  // Refused by request with the same text, and nothing reaches the store.
  assert.deepEqual(await callByRequest(driver, 'window:set-title', { title: 'x' }), {
    ok: false,
    error: 'Command window:set-title not allowed by ACL',
  });
  const loneSurrogate = `{"id":1,"op":"store:set","args":{"rid":${rid},"key":"big-probe","value":"\\ud800"}}`;
  // Unreadable calls whose id can be read are answered with an error, so their callers settle.
  const unreadable = (id) => ({
    kind: 'reply',
    id,
    ok: false,
    error: 'the call could not be read',
  });
  assert.deepEqual(await requestText(driver, loneSurrogate), unreadable(1));
  assert.deepEqual(await requestText(driver, '{"id":2,"op":"store:set"'), unreadable(2));
  // A large one is read aside by a worker, and answered the same way.
  const largeLone = `{"id":4,"op":"store:set","args":{"rid":${rid},"key":"big-probe","value":["${'x'.repeat(100 * 1024)}","\\ud800"]}}`;
  assert.deepEqual(await requestText(driver, largeLone), unreadable(4));
  assert.deepEqual(await invoke(driver, 'store:get', { rid, key: 'big-probe' }), [
    value,
    true,
    version,
  ]);

  // Without the token the shell answers nothing, from this page or any other.
  const forged = await driver.executeAsyncScript(
    `const done = arguments[0];
     fetch('pelmora://localhost/__shell/call', { method: 'POST', body: '0'.repeat(64) + '\\n{"id":3,"op":"store:keys","args":{}}' })
       .then((r) => r.text(), () => 'refused').then(done);`,
  );
  assert.equal(forged, 'refused');
});

// The page's own store holds the text of a large value it read and writes changes of that text;
// here the calls are made by hand, so every text is seen exactly as it goes.
test('a large value is read once, then changed by its text, byte-exact', async () => {
  const { driver } = app;
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  const value = Array.from({ length: 3000 }, (_, i) => ({ i, title: `Café\u2028 😀 "${i}" \\` }));
  const { value: version } = await callByRequest(driver, 'store:set', {
    rid,
    key: 'held-probe',
    value,
  });
  const rawGet = (args) =>
    driver.executeAsyncScript(
      `const [text, done] = arguments;
       window.__shell_request(text).then(done, () => done(null));`,
      JSON.stringify({ id: 7, op: 'store:get', args }),
    );
  const held = (raw, v) => {
    const head = '{"kind":"reply","id":7,"ok":true,"value":[';
    const tail = `,true,${v}]}`;
    assert.ok(raw.startsWith(head) && raw.endsWith(tail), raw.slice(0, 80));
    return raw.slice(head.length, raw.length - tail.length);
  };
  assert.equal(held(await rawGet({ rid, key: 'held-probe' }), version), JSON.stringify(value));
  assert.deepEqual(JSON.parse(await rawGet({ rid, key: 'held-probe', known: version })), {
    kind: 'reply',
    id: 7,
    ok: true,
    value: [null, true, version],
  });

  // Emoji on both edges of the change, and a number form the store would not write itself.
  const next = structuredClone(value);
  next[1].title = '😀 first';
  next[2998].title = 'last 😀';
  next[1500].n = 0.000001;
  const text = JSON.stringify(next);
  const base = JSON.stringify(value);
  let prefix = 0;
  while (prefix < base.length && base[prefix] === text[prefix]) prefix++;
  let suffix = 0;
  const most = Math.min(base.length, text.length) - prefix;
  while (suffix < most && base[base.length - 1 - suffix] === text[text.length - 1 - suffix])
    suffix++;
  if (/[\ud800-\udbff]/.test(base[prefix - 1])) prefix--;
  if (/[\udc00-\udfff]/.test(base[base.length - suffix])) suffix--;
  const change = { rid, key: 'held-probe', base: version, prefix, suffix };
  const changed = await callByRequest(driver, 'store:set', {
    ...change,
    middle: text.slice(prefix, text.length - suffix),
  });
  assert.equal(typeof changed.value, 'number', JSON.stringify(changed));
  assert.equal(held(await rawGet({ rid, key: 'held-probe', known: version }), changed.value), text);

  // A change made from the old text, or one that leaves no JSON, is refused and changes nothing.
  const refusals = [
    [{ ...change, middle: '' }, 'the value changed since it was read'],
    [
      { ...change, base: changed.value, prefix: 1, suffix: 1, middle: '"\\ud800"' },
      'the changed value is not valid JSON',
    ],
    [
      { ...change, base: changed.value, prefix: text.length + 1, suffix: 0, middle: '1' },
      'the change does not fit the value it was read as',
    ],
  ];
  for (const [args, error] of refusals)
    assert.deepEqual(await callByRequest(driver, 'store:set', args), { ok: false, error });
  assert.equal(held(await rawGet({ rid, key: 'held-probe' }), changed.value), text);
});

test('the embedded origin keeps its own grants', async () => {
  const { driver } = app;
  await driver.get('pelmora://localhost/index.html');
  await waitInPage(driver, () => typeof window.__shell_post === 'function');
  assert.match(await driver.getCurrentUrl(), /^pelmora:\/\/localhost\//);

  // Allowed here, so whatever answers it is past the grant check.
  const embeddedOnly = await call(driver, 'window-state:filename', {});
  assert.notEqual(embeddedOnly.error, 'Command window-state:filename not allowed by ACL');
  assert.deepEqual(await call(driver, 'window:set-title', { title: 'x' }), {
    ok: false,
    error: 'Command window:set-title not allowed by ACL',
  });
  const rid = await invoke(driver, 'store:load', { path: 'app-data.json', autoSave: false });
  const [stored, exists] = await invoke(driver, 'store:get', { rid, key: 'journey-probe' });
  assert.deepEqual([stored, exists], [{ n: 1, s: 'é' }, true]);
});
