// Routing throughput of the device link in headless Chromium, fed by Mosquitto, against a bare MQTT.js
// subscriber page that receives the same stream in the same run. A Node publisher sends property reports of
// about 1 KB to the broker's TCP listener, round-robin over the listed devices; each page counts what it
// has handled and times its first to its last message. The pages reach the broker through a
// WebSocket-to-TCP bridge on the link's own address (ws://127.0.0.1:8083/mqtt): the broker's WebSocket
// listener stalls once a slow reader lets a few hundred KB queue up. Binds fixed loopback ports, so run it
// under the loopback lock:  flock /tmp/zolk-loopback.lock node bench/link/browser-routing.mjs
import mqtt from 'mqtt';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitForPort } from '../../tests/support/ports.mjs';
import { startWsBridge } from '../../tests/support/wsbridge.mjs';
import { launchBrowser } from '../../tests/support/browser.mjs';
import { startTreeServer } from '../../tests/support/treeserver.mjs';
import { deviceIds, propertyReport } from './reports.mjs';

const REPORTS = 20000;

const HEAD = '<!doctype html><html><head><meta charset="utf-8"><script src="/html/libs/mqtt.min.js"></script></head><body>';

// The device manager's use of the link: listed devices, the page's linear lookup, the update hook. Every
// report carries a battery, so the hook runs once per report routed.
const QEL_PAGE = `${HEAD}<script>if (location.search === '?quiet') console.log = () => {};</script><script type="module">
import { $context, QelDevice } from '/html/zolk/qel.js';
window.stats = { count: 0, first: 0, last: 0, ready: false };
window.setUp = (ids) => {
  const client = $context.client;
  const list = ids.map((id) => { const d = new QelDevice(id, { id, name: id }); d.client = client; return d; });
  client.main = { getDevice: (did) => list.find((d) => d.id === did), onNewDevice: (d) => list.push(d) };
  client.onDeviceUpdated = () => {
    const now = performance.now();
    if (stats.count === 0) stats.first = now;
    stats.count += 1;
    stats.last = now;
  };
  client.start();
};
window.isReady = () => $context.client.getClientStatus().state === 'connected';
</script></body></html>`;

const BARE_PAGE = `${HEAD}<script>
window.stats = { count: 0, first: 0, last: 0 };
let connected = false;
window.setUp = () => {
  const client = mqtt.connect('ws://127.0.0.1:8083/mqtt', { clientId: 'bare_' + Math.random().toString(16).slice(2, 10) });
  client.on('connect', () => client.subscribe('$things/zolk/#', { qos: 0 }, () => { connected = true; }));
  client.on('message', () => {
    const now = performance.now();
    if (stats.count === 0) stats.first = now;
    stats.count += 1;
    stats.last = now;
  });
};
window.isReady = () => connected;
</script></body></html>`;

async function measure(browser, origin, path, ids, publisher, payloads) {
  const page = await browser.newPage();
  await page.goto(`${origin}${path}`);
  await page.waitForFunction(() => typeof window.setUp === 'function');
  await page.evaluate((list) => window.setUp(list), ids);
  await page.waitForFunction(() => window.isReady(), null, { timeout: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 300));
  for (const [topic, payload] of payloads) publisher.publish(topic, payload, { qos: 0 });
  // Done when every report has arrived, or when nothing more arrives for five seconds.
  let seen = -1;
  let still = 0;
  let stats;
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    stats = await page.evaluate(() => window.stats);
    if (stats.count >= payloads.length) break;
    still = stats.count === seen ? still + 1 : 0;
    seen = stats.count;
    if (still >= 20) break;
  }
  await page.close();
  const seconds = (stats.last - stats.first) / 1000;
  return { count: stats.count, rate: (stats.count - 1) / seconds };
}

// Mosquitto with its TCP listener alone; the bridge takes the WebSocket address.
async function startTcpBroker() {
  const dir = mkdtempSync(join(tmpdir(), 'zolk-bench-broker-'));
  writeFileSync(join(dir, 'mosquitto.conf'), 'persistence false\nallow_anonymous true\nlistener 18830 127.0.0.1\n');
  const proc = spawn('mosquitto', ['-c', join(dir, 'mosquitto.conf')], { stdio: 'ignore' });
  await waitForPort(18830, { process: proc });
  return {
    tcpPort: 18830,
    async close() {
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const broker = await startTcpBroker();
const bridge = await startWsBridge({ tcpPort: broker.tcpPort, port: 8083 });
const server = await startTreeServer({ '/bench/link.html': QEL_PAGE, '/bench/bare.html': BARE_PAGE });
const browser = await launchBrowser();
const publisher = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { clientId: 'bench_publisher' });
await new Promise((resolve) => publisher.once('connect', resolve));
try {
  for (const deviceCount of [1000, 10000]) {
    const ids = deviceIds(deviceCount);
    const payloads = Array.from({ length: REPORTS }, (_, i) => {
      const id = ids[i % ids.length];
      return [`$things/zolk/${id}/thing/property`, propertyReport(id, i)];
    });
    const bare = await measure(browser, server.origin, '/bench/bare.html', ids, publisher, payloads);
    const link = await measure(browser, server.origin, '/bench/link.html', ids, publisher, payloads);
    const quiet = await measure(browser, server.origin, '/bench/link.html?quiet', ids, publisher, payloads);
    console.log('quiet', quiet);
    console.log(`browser: ${deviceCount} devices, ${REPORTS} reports: bare subscriber ${bare.rate.toFixed(0)}/s ` +
      `(${bare.count} received), device link ${link.rate.toFixed(0)}/s (${link.count} routed), ` +
      `ratio ${(link.rate / bare.rate).toFixed(2)}`);
  }
} finally {
  await publisher.endAsync();
  await browser.close();
  await server.close();
  await bridge.close();
  await broker.close();
}
