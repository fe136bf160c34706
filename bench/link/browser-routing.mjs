// Routing throughput of the device link in headless Chromium, fed by Mosquitto, against a bare MQTT.js
// subscriber page that receives the same stream in the same run. A Node publisher sends property reports of
// about 1 KB to the broker's TCP listener, round-robin over the listed devices; each page counts what it
// has handled, times its first to its last message and posts its figures back.
//
// Chromium runs with no debugger attached, as in the desktop shell: a DevTools connection would be sent
// every console line that the link writes, which is not the link's own cost. The pages reach the broker
// through a WebSocket-to-TCP bridge on the link's own address (ws://127.0.0.1:8083/mqtt), since the
// broker's WebSocket listener stalls once a slow reader lets a few hundred KB queue up. Binds fixed
// loopback ports, so run it under the loopback lock:
//   flock /tmp/zolk-loopback.lock node bench/link/browser-routing.mjs
import mqtt from 'mqtt';
import { startWsBridge } from '../../tests/support/wsbridge.mjs';
import { startTreeServer } from '../../tests/support/treeserver.mjs';
import { pagePosts } from '../page-posts.mjs';
import { deviceIds, propertyReport } from './reports.mjs';
import { startTcpBroker } from '../tcp-broker.mjs';
import { startChromium } from '../chromium.mjs';

const REPORTS = 20000;
const ROUNDS = 3;

// Shared by both pages: count handled messages, and post the figures once all have come or none has come
// for five seconds.
const COUNTER = `
const params = new URLSearchParams(location.search);
const expected = Number(params.get('reports'));
const stats = { count: 0, first: 0, last: 0 };
function counted() {
  const now = performance.now();
  if (stats.count === 0) stats.first = now;
  stats.count += 1;
  stats.last = now;
}
function post(path, body) { fetch(path, { method: 'POST', body: JSON.stringify(body) }); }
let seen = -1;
let still = 0;
const watch = setInterval(() => {
  if (stats.count > 0 && (stats.count >= expected || (stats.count === seen && ++still >= 20))) {
    clearInterval(watch);
    post('/bench/result', stats);
  }
  if (stats.count !== seen) still = 0;
  seen = stats.count;
}, 250);
`;

const HEAD = '<!doctype html><html><head><meta charset="utf-8"><script src="/html/libs/mqtt.min.js"></script></head><body>';

// The device manager's use of the link: listed devices, the page's linear lookup, the update hook. Every
// report carries a battery, so the hook runs once per report routed.
const LINK_PAGE = `${HEAD}<script type="module">
import { $context, QelDevice } from '/html/zolk/qel.js';
${COUNTER}
const ids = await (await fetch('/bench/ids')).json();
const client = $context.client;
const list = ids.map((id) => { const d = new QelDevice(id, { id, name: id }); d.client = client; return d; });
client.main = { getDevice: (did) => list.find((d) => d.id === did), onNewDevice: (d) => list.push(d) };
client.onDeviceUpdated = counted;
client.start();
const ready = setInterval(() => {
  if (client.getClientStatus().state !== 'connected') return;
  clearInterval(ready);
  setTimeout(() => post('/bench/ready', {}), 300);
}, 20);
</script></body></html>`;

const BARE_PAGE = `${HEAD}<script>
${COUNTER}
const client = mqtt.connect('ws://127.0.0.1:8083/mqtt', { clientId: 'bare_' + Math.random().toString(16).slice(2, 10) });
client.on('connect', () => client.subscribe('$things/zolk/#', { qos: 0 }, () => setTimeout(() => post('/bench/ready', {}), 300)));
client.on('message', counted);
</script></body></html>`;

// What the pages post back, by name, for the run in progress; the ids the link page asks for.
const posts = pagePosts(['ready', 'result']);
let currentIds = [];

async function measure(origin, path, ids, publisher, payloads) {
  currentIds = ids;
  const { ready, result } = posts.expect();
  const browser = startChromium(`${origin}${path}?reports=${payloads.length}`);
  try {
    await ready;
    for (const [topic, payload] of payloads) publisher.publish(topic, payload, { qos: 0 });
    const stats = await result;
    return { count: stats.count, rate: (stats.count - 1) / ((stats.last - stats.first) / 1000) };
  } finally {
    await browser.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const broker = await startTcpBroker();
const bridge = await startWsBridge({ tcpPort: broker.tcpPort, port: 8083 });
const server = await startTreeServer({
  '/bench/link.html': LINK_PAGE,
  '/bench/bare.html': BARE_PAGE,
  '/bench/ids': (req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(currentIds)),
  ...posts.routes,
});
const publisher = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { clientId: 'bench_publisher' });
await new Promise((resolve) => publisher.once('connect', resolve));
try {
  for (const deviceCount of [1000, 10000]) {
    const ids = deviceIds(deviceCount);
    const payloads = Array.from({ length: REPORTS }, (_, i) => {
      const id = ids[i % ids.length];
      return [`$things/zolk/${id}/thing/property`, propertyReport(id, i)];
    });
    const bare = [];
    const link = [];
    // Alternating rounds, so that a change in the machine's load falls on both pages alike.
    for (let round = 0; round < ROUNDS; round += 1) {
      bare.push(await measure(server.origin, '/bench/bare.html', ids, publisher, payloads));
      link.push(await measure(server.origin, '/bench/link.html', ids, publisher, payloads));
    }
    const bareRate = median(bare.map((r) => r.rate));
    const linkRate = median(link.map((r) => r.rate));
    const show = (runs) => runs.map((r) => `${r.rate.toFixed(0)}${r.count < REPORTS ? ` (${r.count} only)` : ''}`).join(', ');
    console.log(`browser: ${deviceCount} devices, ${REPORTS} reports per round: bare subscriber median ` +
      `${bareRate.toFixed(0)}/s [${show(bare)}], device link median ${linkRate.toFixed(0)}/s [${show(link)}], ` +
      `ratio ${(linkRate / bareRate).toFixed(2)}`);
  }
} finally {
  await publisher.endAsync();
  await server.close();
  await bridge.close();
  await broker.close();
}
