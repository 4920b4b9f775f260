// What the web view itself loads from the video site, served by the fixture site: a stand-in for
// the site's player script with the player interface the page uses, its embed frame, and images.
// The test build sends the web view's HTTPS requests through `startSiteProxy`, which passes only
// the site's hosts on to the fixture site.
import http from 'node:http';
import net from 'node:net';

export const SITE_HOSTS = ['www.youtube.com', 'youtube.com', 'i.ytimg.com'];

// The page's side of the player: builds the embed frame in place of the element and speaks to
// it with messages, as the site's own script does.
const playerScript = `(() => {
  const ORIGIN = 'https://www.youtube.com';
  class Player {
    constructor(elementId, options) {
      this.options = options;
      this.element = document.getElementById(elementId);
      this.frame = document.createElement('iframe');
      this.frame.id = elementId;
      this.frame.width = '100%';
      this.frame.height = '100%';
      this.frame.src = ORIGIN + '/embed/?enablejsapi=1';
      this.element.replaceWith(this.frame);
      this.listener = (event) => {
        if (event.origin !== ORIGIN || event.source !== this.frame.contentWindow) return;
        const message = JSON.parse(event.data);
        if (message.event === 'onReady') this.emit('onReady');
        else if (message.event === 'onStateChange') this.emit('onStateChange', message.info);
        else if (message.event === 'onError') this.emit('onError', message.info);
      };
      window.addEventListener('message', this.listener);
    }
    emit(name, data) {
      const handler = this.options.events && this.options.events[name];
      if (handler) handler({ target: this, data });
    }
    command(func, args) {
      this.frame.contentWindow.postMessage(JSON.stringify({ event: 'command', func, args }), ORIGIN);
    }
    loadVideoById(options) { this.command('loadVideoById', [options.videoId]); }
    seekTo(seconds, allowSeekAhead) { this.command('seekTo', [seconds, allowSeekAhead]); }
    destroy() {
      window.removeEventListener('message', this.listener);
      this.frame.replaceWith(this.element);
    }
  }
  window.YT = { Player };
  if (typeof window.onYouTubeIframeAPIReady === 'function') window.onYouTubeIframeAPIReady();
})();`;

// The frame: shows the video it was told to play and how often it started; the button "End"
// reports the end of the video, as the site's player does when a video finishes.
const embedPage = `<!doctype html><meta charset="utf-8"><title>Stand-in player</title>
<body style="background:#000;color:#fff;font:16px sans-serif">
<p>Video <span id="video">none</span>, started <span id="starts">0</span> times</p>
<button id="end">End</button> <button id="fail">Fail</button>
<script>
  const send = (message) => parent.postMessage(JSON.stringify(message), '*');
  let starts = 0;
  const start = (id) => {
    if (id !== undefined) document.getElementById('video').textContent = id;
    document.getElementById('starts').textContent = String(++starts);
    send({ event: 'onStateChange', info: 1 });
  };
  window.addEventListener('message', (event) => {
    if (event.source !== parent) return;
    const { func, args } = JSON.parse(event.data);
    if (func === 'loadVideoById') start(args[0]);
    else if (func === 'seekTo' && args[0] === 0) start();
  });
  document.getElementById('end').onclick = () => send({ event: 'onStateChange', info: 0 });
  document.getElementById('fail').onclick = () => send({ event: 'onError', info: 150 });
  send({ event: 'onReady' });
</script>`;

// A 2 × 2 PNG, the same for every thumbnail.
const thumbnail = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4o6QERAwQCgAgdgRBhNis/gAAAABJRU5ErkJggg==',
  'base64',
);

const answer = (type, body) => (req, res) => {
  res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
  res.end(body);
};

/** Fixture-site routes for the player script, its frame and a thumbnail per video id. */
export function playerRoutes(videoIds = []) {
  const routes = {
    'www.youtube.com /iframe_api': answer('text/javascript; charset=utf-8', playerScript),
    'www.youtube.com /embed/?enablejsapi=1': answer('text/html; charset=utf-8', embedPage),
  };
  for (const id of videoIds)
    routes[`i.ytimg.com ${thumbnailPath(id)}`] = answer('image/png', thumbnail);
  return routes;
}

export const thumbnailPath = (id) => `/vi/${encodeURIComponent(id)}/default.jpg`;
export const thumbnailUrl = (id) => `https://i.ytimg.com${thumbnailPath(id)}`;

/**
 * A forward proxy on 127.0.0.1 that tunnels HTTPS to the site's hosts into the fixture site and
 * refuses everything else. Returns the environment that makes the test build use it.
 */
export async function startSiteProxy(site, hosts = SITE_HOSTS) {
  const allowed = new Set(hosts.map((host) => `${host}:443`));
  const tunnels = new Set();
  const proxy = http.createServer((req, res) => {
    res.writeHead(403);
    res.end();
  });
  proxy.on('connect', (req, client, head) => {
    if (!allowed.has(req.url)) {
      client.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    const upstream = net.connect(site.port, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    tunnels.add(upstream).add(client);
    for (const socket of [upstream, client]) {
      socket.on('error', () => {
        upstream.destroy();
        client.destroy();
      });
      socket.on('close', () => tunnels.delete(socket));
    }
  });
  await new Promise((resolve, reject) => {
    proxy.once('error', reject);
    proxy.listen(0, '127.0.0.1', resolve);
  });
  const { port } = proxy.address();
  return {
    appEnv: {
      SHELL_TEST_WEB_PROXY: `http://127.0.0.1:${port}`,
      SHELL_TEST_WEB_CERTIFICATE: site.certFile,
      SHELL_TEST_WEB_HOSTS: hosts.join(','),
    },
    async close() {
      for (const socket of tunnels) socket.destroy();
      proxy.closeAllConnections();
      await new Promise((r) => proxy.close(r));
    },
  };
}
