// Self-update: an installed bundle of the test build finds the next release on the local release
// server, prints its progress, installs it and restarts into it from the same directory; the same
// with a tampered package leaves the running program and its bundle as they were.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { cp, mkdir, mkdtemp, readFile, readdir, readlink, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { startFixtureSite } from '../lib/fixture-site.mjs';

const run = promisify(execFile);
const repo = path.resolve(import.meta.dirname, '..', '..', '..');
const current = process.env.PELMORA_BINARY;
const next = path.join(path.dirname(current), 'pelmora-next');
// The release host of a build with default settings.
const host = 'updates.brimhold.com';
const packageName = 'pelmora-0.7.0-linux-x86_64.tar.gz';

let work;
let pubkey;
let served; // what the release server answers for the package
let site;
const children = [];

before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), 'pelmora-e2e-update-'));
  await run('minisign', ['-G', '-W', '-p', `${work}/key.pub`, '-s', `${work}/key.sec`]);
  pubkey = (await readFile(`${work}/key.pub`)).toString('base64');
  const release = (out, executable, version, ...extra) =>
    run(path.join(repo, 'scripts', 'release'), [
      '--key', `${work}/key.sec`, '--base-url', `https://${host}/pelmora/`, '--out', out,
      '--executable', executable, '--version', version, ...extra,
    ]);
  await release(`${work}/a`, current, '0.6.2', '--legacy');
  await release(`${work}/b`, next, '0.7.0', '--per-target');
  // What the release script signed, minisign itself accepts.
  for (const [dir, name] of [['a', 'pelmora-0.6.2-linux-x86_64.tar.gz'], ['b', packageName]])
    await run('minisign', ['-V', '-p', `${work}/key.pub`, '-m', `${work}/${dir}/${name}`]);
  served = await readFile(`${work}/b/${packageName}`);
  site = await startFixtureSite([host], {
    [`${host} /pelmora/latest.json`]: async (req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(await readFile(`${work}/b/latest.json`));
    },
    [`${host} /pelmora/${packageName}`]: (req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': served.length });
      res.end(served);
    },
  });
});

after(async () => {
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
  await site?.close();
  if (work) await rm(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// A copy of release A's bundle, installed in a folder of its own, started with a fresh home.
async function startInstalled(name) {
  const apps = path.join(work, name);
  await mkdir(apps);
  const bundle = path.join(apps, 'Pelmora');
  await cp(`${work}/a/Pelmora`, bundle, { recursive: true });
  const home = path.join(work, `${name}-home`);
  const env = { ...process.env, ...site.appEnv, HOME: home, PELMORA_TEST_UPDATER_PUBKEY: pubkey };
  for (const [k, sub] of [['XDG_CONFIG_HOME', '.config'], ['XDG_DATA_HOME', 'data'],
    ['XDG_CACHE_HOME', '.cache'], ['XDG_RUNTIME_DIR', 'run']]) {
    env[k] = path.join(home, sub);
    await mkdir(env[k], { recursive: true, mode: 0o700 });
  }
  const child = spawn(path.join(bundle, 'pelmora'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  const output = { out: '', err: '' };
  child.stdout.on('data', (d) => (output.out += d));
  child.stderr.on('data', (d) => (output.err += d));
  return { apps, bundle, child, output };
}

async function until(what, predicate, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const manifestRequests = () => site.requests.filter((r) => r.url === '/pelmora/latest.json').length;

async function tree(dir) {
  const entries = await readdir(dir, { recursive: true, withFileTypes: true });
  const out = {};
  for (const e of entries) {
    const p = path.join(e.parentPath ?? e.path, e.name);
    out[path.relative(dir, p)] = e.isFile() ? (await readFile(p)).toString('base64') : e.isDirectory() ? 'dir' : 'other';
  }
  return out;
}

test('a newer release is installed over the bundle and the program restarts into it', async () => {
  served = await readFile(`${work}/b/${packageName}`);
  const app = await startInstalled('apps');
  await until('the install', () => app.output.out.includes('update installed\n'));
  const lines = app.output.out.trimEnd().split('\n');
  assert.deepEqual(lines.slice(-2), ['download finished', 'update installed']);
  const progress = lines.slice(0, -2);
  assert.ok(progress.length >= 1);
  for (const line of progress) assert.match(line, new RegExp(`^downloaded \\d+ from Some\\(${served.length}\\)$`));
  assert.equal(progress.at(-1), `downloaded ${served.length} from Some(${served.length})`);

  // The restarted program, the same process, runs release B from the same place and asks again.
  const exe = `/proc/${app.child.pid}/exe`;
  let running = '';
  await until('the restart', () => {
    readlink(exe).then((target) => (running = target), () => {});
    return running === path.join(app.bundle, 'pelmora');
  });
  const asked = manifestRequests();
  await until('the restarted program to check', () => manifestRequests() > asked);
  assert.equal(app.child.exitCode, null, app.output.err);
  assert.ok((await readFile(`/proc/${app.child.pid}/exe`)).equals(await readFile(next)));
  const descriptor = JSON.parse(await readFile(path.join(app.bundle, 'bundle.json'), 'utf8'));
  assert.equal(descriptor.version, '0.7.0');
  assert.deepEqual((await readdir(app.bundle)).sort(), [
    'bundle.json',
    'page-extensions',
    'pelmora',
    'pelmora-install-helper',
  ]);
  assert.deepEqual(await readdir(path.join(app.bundle, 'page-extensions')), [
    'libshell-page-extension.so',
  ]);
  assert.deepEqual(await readdir(app.apps), ['Pelmora']);
  app.child.kill('SIGTERM');
});

test('a tampered package leaves the running program and its bundle untouched', async () => {
  const good = await readFile(`${work}/b/${packageName}`);
  served = Buffer.from(good);
  served[served.length >> 1] ^= 0x40;
  const app = await startInstalled('apps-tampered');
  const before = await tree(app.bundle);
  await until('the verification failure', () => app.output.err.includes('Minisign('));
  assert.match(app.output.err, /the start-up update ended with an error: Minisign\(VerificationFailed\)/);
  assert.ok(app.output.out.endsWith('download finished\n'));
  assert.ok(!app.output.out.includes('update installed'));
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(app.child.exitCode, null);
  assert.ok((await readFile(`/proc/${app.child.pid}/exe`)).equals(await readFile(current)));
  assert.deepEqual(await tree(app.bundle), before);
  assert.deepEqual(await readdir(app.apps), ['Pelmora']);
  app.child.kill('SIGTERM');
});
