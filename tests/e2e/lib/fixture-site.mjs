// A local HTTPS stand-in for the video site: a test authority and a certificate for the site's
// names, made with the openssl command at run time, and a Node server answering from `routes`.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

async function openssl(dir, ...args) {
  await run('openssl', args, { cwd: dir });
}

// A test authority, and a server certificate it signs for `names`.
async function makeCertificates(dir, names) {
  await openssl(
    dir, 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Journey Test Authority',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign',
  );
  await openssl(
    dir, 'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', 'site.key', '-out', 'site.csr', '-subj', `/CN=${names[0]}`,
  );
  await writeFile(
    path.join(dir, 'site.ext'),
    `subjectAltName=${names.map((n) => `DNS:${n}`).join(',')}\n` +
      'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n',
  );
  await openssl(
    dir, 'x509', '-req', '-in', 'site.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', '1',
    '-days', '2', '-extfile', 'site.ext', '-out', 'site.pem',
  );
}

/**
 * Starts the fixture site for `names` on 127.0.0.1. `routes` maps "host path" (the path with its
 * query) to a handler `(req, res) => void`; anything else is answered 404. Every request is kept
 * in `requests` as {host, url, method, cookie}.
 */
export async function startFixtureSite(names, routes) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'pelmora-site-'));
  await makeCertificates(dir, names);
  const requests = [];
  const server = https.createServer(
    {
      key: await readFile(path.join(dir, 'site.key')),
      cert: await readFile(path.join(dir, 'site.pem')),
    },
    (req, res) => {
      const host = (req.headers.host || '').replace(/:\d+$/, '');
      requests.push({ host, url: req.url, method: req.method, cookie: req.headers.cookie ?? null });
      const route = routes[`${host} ${req.url}`];
      if (route) return route(req, res);
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not here');
    },
  );
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    requests,
    port,
    caFile: path.join(dir, 'ca.pem'),
    certFile: path.join(dir, 'site.pem'),
    // What the test build reads to reach this server instead of the real site: the shell's HTTP
    // client its own names, the updater the application's.
    appEnv: Object.fromEntries(
      ['SHELL', 'PELMORA'].flatMap((prefix) => [
        [`${prefix}_TEST_CONNECT_TO`, names.map((n) => `${n}:443:127.0.0.1:${port}`).join(',')],
        [`${prefix}_TEST_CA_FILE`, path.join(dir, 'ca.pem')],
      ]),
    ),
    async close() {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
      await rm(dir, { recursive: true, force: true });
    },
  };
}
