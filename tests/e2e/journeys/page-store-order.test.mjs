// Calls on one store key made by the page without awaiting each other, in the real window through
// the page's own Store and the real native store: each takes effect in the order it was made,
// whichever road it takes (a change of the text, the whole value, or the whole value after a
// refused change). Two Stores of one page, A and B, over one store; each case is right when every
// call is awaited.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { after, before, test } from 'node:test';
import { launchApp, waitForUrl, waitInPage } from '../lib/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let app;

before(async () => {
  app = await launchApp();
  await waitForUrl(app.driver, /^http:\/\/localhost:\d+\/$/);
  await waitInPage(app.driver, () => typeof window.__shell_post === 'function');
  const esbuild = createRequire(path.join(here, '../../../src-web/package.json'))('esbuild');
  const bundled = await esbuild.build({
    entryPoints: [path.join(here, '../lib/page-store.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    globalName: '__pageStoreBundle',
    target: 'es2022',
  });
  await app.driver.executeScript(`const own = window.__shell_receive;
    ${bundled.outputFiles[0].text}
    __pageStoreBundle.install(own);`);
});

after(async () => {
  await app?.close();
});

// In the page: each case on a key of its own, once with small values and once with values large
// enough that the page keeps their text and writes a change of it. The value the key holds at the
// end is read through a Store that holds nothing of it.
const RUN = `
  const done = arguments[arguments.length - 1];
  const { load, invoke, sent } = window.__page_store;
  const file = 'order-check.json';
  const sizes = {
    small: (n) => ({ theme: 'theme ' + n }),
    // Some 300 KB of JSON; each n edits another element, and odd ones drop one.
    large: (n) => {
      const list = Array.from({ length: 3000 }, (_, i) => ({
        id: 'PL' + i,
        title: 'Playlist ' + i + ' Café \\u2028 😀',
        videos: ['v' + i + 'a', 'v' + i + 'b'],
      }));
      if (n > 0) list[300 * n].title = 'edited ' + n;
      if (n % 2) list.splice(7, 1);
      return list;
    },
  };
  const cases = [
    { name: 'A.set(v1); A.set(v2); A.get() reads v2',
      run: async ({ A, k, v }) => [A.set(k, v(1)), A.set(k, v(2)), A.get(k)] },
    { name: 'A.set(v1); A.get(); A.set(v2) reads v1 and leaves v2',
      run: async ({ A, k, v }) => {
        const calls = [A.set(k, v(1)), A.get(k)];
        return [calls[0], A.set(k, v(2)), calls[1]];
      } },
    { name: 'B.set(v1); B.set(v2); A.set(v3) leaves v3',
      run: async ({ A, B, k, v }) => [B.set(k, v(1)), B.set(k, v(2)), A.set(k, v(3))] },
    { name: 'B.set(v1); B.set(v2); A.set(v3) leaves v3, where A has not read the key', unread: true,
      run: async ({ A, B, k, v }) => [B.set(k, v(1)), B.set(k, v(2)), A.set(k, v(3))] },
    { name: 'A.set(v1); A.set(v2); store:delete leaves the key deleted',
      run: async ({ A, k, v }) =>
        [A.set(k, v(1)), A.set(k, v(2)), invoke('store:delete', { rid: A.rid, key: k })] },
    { name: 'await A.set(v1); B.set(v2); B.get() reads v2',
      run: async ({ A, B, k, v }) => {
        await A.set(k, v(1));
        return [B.set(k, v(2)), B.get(k)];
      } },
  ];
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  (async () => {
    const out = [];
    for (const [index, c] of cases.entries()) {
      for (const [size, v] of Object.entries(sizes)) {
        const k = 'key-' + index + '-' + size;
        const A = await load(file);
        const B = await load(file);
        await A.set(k, v(0));
        if (!c.unread) await A.get(k);
        await B.get(k);
        const from = sent.length;
        const results = await Promise.all(await c.run({ A, B, k, v }));
        const writes = sent.slice(from).filter((s) => s.op === 'store:set').map((s) => s.base);
        const held = await (await load(file)).get(k);
        const holds =
          held === undefined ? null : ([0, 1, 2, 3].find((n) => same(held, v(n))) ?? 'other');
        const read = [0, 1, 2, 3].find((n) => same(results.at(-1), v(n)));
        // What A and B read afterwards agrees with what the key holds.
        const agree = same(await A.get(k), held) && same(await B.get(k), held);
        out.push({ name: c.name, size, read: read ?? null, holds, writes, agree });
      }
    }
    return out;
  })().then(done, (e) => done({ error: String((e && e.stack) || e) }));
`;

// What each case must come to: the value read by its last call, when it reads; the value the key
// holds; and, for large values, which writes went as a change, in the order they were sent.
const expected = {
  'A.set(v1); A.set(v2); A.get() reads v2': { read: 2, holds: 2, changes: [true, true] },
  'A.set(v1); A.get(); A.set(v2) reads v1 and leaves v2': {
    read: 1,
    holds: 2,
    changes: [true, true],
  },
  // A read v0: its change is refused, and the whole value goes in its place.
  'B.set(v1); B.set(v2); A.set(v3) leaves v3': { holds: 3, changes: [true, true, true, false] },
  'B.set(v1); B.set(v2); A.set(v3) leaves v3, where A has not read the key': {
    holds: 3,
    changes: [true, true, false],
  },
  'A.set(v1); A.set(v2); store:delete leaves the key deleted': {
    holds: null,
    changes: [true, true],
  },
  'await A.set(v1); B.set(v2); B.get() reads v2': {
    read: 2,
    holds: 2,
    changes: [true, true, false],
  },
};

test('calls on one key, made without awaiting each other, take effect in order', async () => {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 120000 });
  const rows = await driver.executeAsyncScript(RUN);
  assert.ok(Array.isArray(rows), `the page failed: ${rows?.error}`);
  // The whole table at once, so that a failure shows every case that went wrong.
  const want = rows.map((row) => {
    const c = expected[row.name];
    return {
      name: row.name,
      size: row.size,
      read: c.read ?? null,
      holds: c.holds,
      writes: row.size === 'large' ? c.changes : row.writes.map(() => false),
      agree: true,
    };
  });
  const wrong = rows
    .map((row, i) => [row, want[i]])
    .filter(([row, w]) => !isDeepStrictEqual(row, w))
    .map(([row, w]) => `${row.name}, ${row.size}: ${JSON.stringify(row)} for ${JSON.stringify(w)}`);
  assert.equal(rows.length, Object.keys(expected).length * 2);
  assert.deepEqual(wrong, []);
});
