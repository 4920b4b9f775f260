// The page fetches the video site through the native HTTP client: here the site is a local HTTPS
// fixture with a test certificate. Its cookie is kept on disk and sent back; other hosts, and
// redirects to them, are refused.
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';
import { call, channel, channelMessages, invoke } from '../lib/calls.mjs';
import { startFixtureSite } from '../lib/fixture-site.mjs';

const playlistPage =
  '<!doctype html><title>Journey Mix</title><p>Playlist X — “quoted” ✓</p>';
// Large enough to arrive in several chunks, with characters of every length on the chunk edges.
const bigPage = 'aé€😀'.repeat(30000);

let site;
let app;
before(async () => {
  site = await startFixtureSite(['www.youtube.com', 'youtube.com'], {
    'www.youtube.com /playlist?list=X': (req, res) => {
      res.writeHead(200, {
        'content-type': 'text/html; charset=utf-8',
        'set-cookie':
          'VISITOR=journey42; Domain=.youtube.com; Path=/; Secure; HttpOnly; Max-Age=3600',
      });
      res.end(playlistPage);
    },
    'youtube.com /': (req, res) => {
      res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
      res.end(bigPage);
    },
    'www.youtube.com /leave': (req, res) => {
      res.writeHead(302, { location: 'https://example.com/' });
      res.end();
    },
  });
  app = await launchApp({ env: site.appEnv });
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(app.driver, () => typeof window.__shell_post === 'function');
});
after(async () => {
  await app?.close();
  await site?.close();
});

async function send(driver, url) {
  const rid = await invoke(driver, 'http:fetch', { method: 'GET', url, headers: [], body: null });
  return call(driver, 'http:fetch-send', { rid });
}

test('a playlist page is fetched and its cookie is kept in the cache directory', async () => {
  const { driver } = app;
  const sent = await send(driver, 'https://www.youtube.com/playlist?list=X');
  assert.equal(sent.ok, true, sent.error);
  const response = sent.value;
  assert.equal(response.status, 200);
  assert.equal(response.statusText, 'OK');
  assert.equal(response.url, 'https://www.youtube.com/playlist?list=X');
  const setsCookie = ([name, value]) =>
    name.toLowerCase() === 'set-cookie' && value.startsWith('VISITOR=');
  assert.ok(response.headers.some(setsCookie));
  assert.equal(await invoke(driver, 'http:fetch-read-body', { rid: response.rid }), playlistPage);

  const jar = path.join(app.env.XDG_CACHE_HOME, 'com.brimhold.pelmora', '.cookies');
  const lines = (await readFile(jar, 'utf8')).split('\n').map((l) => l.split('\t'));
  const cookie = lines.find((fields) => fields[5] === 'VISITOR');
  assert.ok(cookie, 'the cookie is in the jar');
  assert.equal(cookie[6], 'journey42');
  assert.match(cookie[0], /youtube\.com$/);
  assert.equal((await stat(jar)).mode & 0o777, 0o600);
});

test('the site keeps getting its cookie, and a large body streams whole', async () => {
  const { driver } = app;
  const sent = await send(driver, 'https://youtube.com/');
  assert.equal(sent.ok, true, sent.error);
  assert.equal(site.requests.at(-1).cookie, 'VISITOR=journey42');

  const stream = channel();
  assert.equal(
    await invoke(driver, 'http:fetch-read-body', { rid: sent.value.rid, streamChannel: stream }),
    null,
  );
  const chunks = await channelMessages(driver, stream);
  assert.ok(chunks.length > 1, `the body came in ${chunks.length} chunk(s)`);
  assert.equal(chunks.join(''), bigPage);
});

test('hosts outside the site are refused, before sending and on a redirect', async () => {
  const { driver } = app;
  const before = site.requests.length;
  for (const url of ['https://example.com/', 'https://www.youtube.com.example.com/']) {
    assert.deepEqual(
      await call(driver, 'http:fetch', { method: 'GET', url, headers: [], body: null }),
      { ok: false, error: `url not allowed on the configured scope: ${url}` },
    );
  }
  assert.equal(site.requests.length, before, 'nothing was sent');

  assert.deepEqual(await send(driver, 'https://www.youtube.com/leave'), {
    ok: false,
    error: 'url not allowed on the configured scope: https://example.com/',
  });
  assert.deepEqual(
    site.requests.slice(before).map((r) => `${r.host}${r.url}`),
    ['www.youtube.com/leave'],
  );
});
