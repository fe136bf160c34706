// Ingest of the device manager page while the operator watches one device: simulated devices report
// properties at a fixed total rate for a fixed time, and the page routes them with a selected device's
// properties tab open. A bare MQTT.js subscriber page takes the same stream in the same run, as the floor.
//
// Per page it reports the messages routed per second (and whether every message reached its device), the
// event-loop lag during the run (p50 and p99 of a 20 ms timer's lateness), and the tab's memory at the end
// (JS heap before and after a full collection, and the tab renderer's resident size after it).
//
// Saturated mode sends each device exactly as many reports as its message history keeps, so that every
// history ends full, and measures the device manager page alone. It prints, beside the figures above, how
// many histories are full, the bytes of the payload texts that they retain, and the JS heap per such byte.
//
// The manager page runs as it does in the product: inside a frame of a same-origin harness page, in
// Chromium with no debugger attached (a DevTools connection would be sent every console line the device
// link writes). The harness opens the first device's properties tab through the page's own controls. The
// pages reach the broker through a WebSocket-to-TCP bridge on ws://127.0.0.1:8083/mqtt, since the broker's
// WebSocket listener stalls once a slow reader lets a few hundred KB queue up; the fake default host on
// port 80 serves the device list. Binds fixed loopback ports, so run it under the loopback lock:
//   flock /tmp/zolk-loopback.lock node bench/manager/ingest.mjs [seconds] [rate] [device counts...]
//   flock /tmp/zolk-loopback.lock node bench/manager/ingest.mjs --saturate [rate] [device counts...]
// ZOLK_TREE names another staged tree to measure (the one of another revision, for instance).
import mqtt from 'mqtt';
import { startWsBridge } from '../../tests/support/wsbridge.mjs';
import { startTreeServer } from '../../tests/support/treeserver.mjs';
import { pagePosts } from '../page-posts.mjs';
import { startFakeHost } from '../../tests/support/fakehost.mjs';
import { deviceIds, propertyReport } from '../link/reports.mjs';
import { startTcpBroker } from '../tcp-broker.mjs';
import { startChromium } from '../chromium.mjs';

// What a device's message history keeps.
const HISTORY_LIMIT = 100;
const SETTLE_MS = 5000;
const args = process.argv.slice(2);
const saturate = args[0] === '--saturate';
const numbers = (saturate ? args.slice(1) : args).map(Number);
const [seconds, rate, counts] = saturate
  ? [undefined, numbers[0] ?? 3000, numbers.slice(1)]
  : [numbers[0] ?? 30, numbers[1] ?? 2000, numbers.slice(2)];
const DEVICE_COUNTS = counts.length ? counts : [1000, 5000];
const reportsFor = (deviceCount) => (saturate ? HISTORY_LIMIT * deviceCount : seconds * rate);

// Shared by both pages: the lag probe, and posting figures back to the harness server.
const PROBE = `
const lags = [];
let probing = false;
function probe() {
  const due = performance.now() + 20;
  setTimeout(() => {
    if (probing) lags.push(Math.max(0, performance.now() - due));
    probe();
  }, 20);
}
probe();
function post(path, body) { return fetch(path, { method: 'POST', body: JSON.stringify(body) }); }
function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : 0;
}
const stats = { count: 0, first: 0, last: 0 };
function counted() {
  const now = performance.now();
  if (stats.count === 0) { stats.first = now; probing = true; }
  stats.count += 1;
  stats.last = now;
}
// The heap before and after full collections; the collector sweeps on after a collection, and the heap
// counts unswept pages whole, so it collects twice with pauses before reading.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function settledHeap() {
  const heapBeforeGc = performance.memory.usedJSHeapSize;
  for (let i = 0; i < 2; i += 1) {
    globalThis.gc?.();
    await pause(1000);
  }
  return { heapBeforeGc, heap: performance.memory.usedJSHeapSize, heapTotal: performance.memory.totalJSHeapSize };
}
// Reports once all messages have come, or none has come for five seconds.
function finish(expected, extra) {
  let seen = -1;
  let still = 0;
  const watch = setInterval(() => {
    if (stats.count > 0 && (stats.count >= expected || (stats.count === seen && ++still >= 20))) {
      clearInterval(watch);
      probing = false;
      settledHeap().then((heap) => post('/bench/result', { ...stats, lagP50: percentile(lags, 0.5), lagP99: percentile(lags, 0.99), lagMax: percentile(lags, 1),
        samples: lags.length, ...heap, ...extra() }));
    }
    if (stats.count !== seen) still = 0;
    seen = stats.count;
  }, 250);
}
`;

const HEAD = '<!doctype html><html><head><meta charset="utf-8"><script src="/html/libs/mqtt.min.js"></script></head><body>';

const BARE_PAGE = `${HEAD}<script>
${PROBE}
const expected = Number(new URLSearchParams(location.search).get('reports'));
const client = mqtt.connect('ws://127.0.0.1:8083/mqtt', { clientId: 'bare_' + Math.random().toString(16).slice(2, 10) });
client.on('connect', () => client.subscribe('$things/zolk/#', { qos: 0 }, () => setTimeout(() => post('/bench/ready', {}), 300)));
client.on('message', counted);
finish(expected, () => ({}));
</script></body></html>`;

// The device manager page in a frame. Once its list holds every device and it is connected, the harness
// selects the first device, opens "设备属性", and counts what the device link routes. The probe runs in the
// frame, on the page's own event loop.
const MANAGER_PAGE = `<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0}iframe{border:0;width:1400px;height:900px}</style></head>
<body><iframe src="/html/zolk/index.html?v=24.9.25"></iframe><script>
const params = new URLSearchParams(location.search);
const expected = Number(params.get('reports'));
const devices = Number(params.get('devices'));
const frame = document.querySelector('iframe');
frame.addEventListener('load', () => {
  const doc = frame.contentDocument;
  const script = doc.createElement('script');
  script.type = 'module';
  script.textContent = ${JSON.stringify(`
${PROBE}
const { $context } = await import('./qel.js');
const client = $context.client;
const route = client.onMessage.bind(client);
client.onMessage = (message) => { counted(); route(message); };
const expected = ${'${expected}'};
const until = (test) => new Promise((resolve) => { const t = setInterval(() => { if (test()) { clearInterval(t); resolve(); } }, 50); });
await until(() => document.querySelectorAll('.left-navbar .navbar-item').length === ${'${devices}'} && client.getClientStatus().state === 'connected');
document.querySelector('.left-navbar .navbar-item').click();
await until(() => document.querySelector('.device-details-tabs a'));
[...document.querySelectorAll('.device-details-tabs a')].find((a) => a.textContent === '设备属性').click();
await until(() => document.querySelector('.properties-body'));
finish(expected, () => {
  const odo = {};
  let full = 0;
  for (const [id, device] of Object.entries($context.devices)) {
    odo[id] = device.properties.vehicle?.odo;
    if (device.messages.length === ${HISTORY_LIMIT}) full += 1;
  }
  return { odo, full, sections: document.querySelectorAll('.properties-body section.sections').length,
    rows: document.querySelectorAll('.properties-body li').length };
});
setTimeout(() => post('/bench/ready', {}), 300);
`)}.replace('\${expected}', String(expected)).replace('\${devices}', String(devices));
  doc.body.append(script);
});
</script></body></html>`;

const posts = pagePosts(['ready', 'result']);

// Publishes the reports at `rate` per second in total, round-robin over the devices. Keeps the byte sizes
// of each device's last reports, as many as a history holds.
function publishAtRate(publisher, ids, total) {
  return new Promise((resolve) => {
    const start = Date.now();
    const last = {};
    const kept = new Map(ids.map((id) => [id, []]));
    let sent = 0;
    const tick = setInterval(() => {
      const due = Math.min(total, Math.floor(((Date.now() - start) * rate) / 1000));
      for (; sent < due; sent++) {
        const id = ids[sent % ids.length];
        const payload = propertyReport(id, sent);
        publisher.publish(`$things/zolk/${id}/thing/property`, payload, { qos: 0 });
        last[id] = 123456.7 + sent;
        const sizes = kept.get(id);
        sizes.push(Buffer.byteLength(payload));
        if (sizes.length > HISTORY_LIMIT) sizes.shift();
      }
      if (sent >= total) {
        clearInterval(tick);
        let retained = 0;
        for (const sizes of kept.values()) for (const size of sizes) retained += size;
        resolve({ last, retained, seconds: (Date.now() - start) / 1000 });
      }
    }, 5);
  });
}

async function measure(origin, path, ids, publisher) {
  const total = reportsFor(ids.length);
  const { ready, result } = posts.expect();
  const browser = startChromium(`${origin}${path}?reports=${total}&devices=${ids.length}`,
    ['--enable-precise-memory-info', '--js-flags=--expose-gc', '--window-size=1400,900']);
  try {
    await ready;
    const sent = await publishAtRate(publisher, ids, total);
    const stats = await result;
    const rss = browser.rendererRss();
    // What the renderer holds once the collector's freed pages had a moment to go back to the system.
    await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
    const rssSettled = browser.rendererRss();
    const routedAll = stats.odo ? ids.every((id) => stats.odo[id] === sent.last[id]) : undefined;
    return {
      ...stats, rss, rssSettled, sent: total, retained: sent.retained, sendSeconds: sent.seconds, routedAll,
      rate: stats.count / ((stats.last - stats.first) / 1000),
    };
  } finally {
    await browser.close();
  }
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;
const ms = (value) => `${value.toFixed(1)} ms`;

const broker = await startTcpBroker();
const bridge = await startWsBridge({ tcpPort: broker.tcpPort, port: 8083 });
const host = await startFakeHost({ '/stream/device/list': { devices: [] } });
const server = await startTreeServer({
  '/bench/manager.html': MANAGER_PAGE,
  '/bench/bare.html': BARE_PAGE,
  ...posts.routes,
});
const publisher = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { clientId: 'bench_publisher' });
await new Promise((resolve) => publisher.once('connect', resolve));
try {
  console.log(saturate
    ? `saturated: ${HISTORY_LIMIT} property reports of ~1 KB per device at ${rate}/s in total`
    : `${seconds} s at ${rate} property reports/s in total (${seconds * rate} reports of ~1 KB each)`);
  const pages = [['device manager', '/bench/manager.html']];
  if (!saturate) pages.unshift(['bare MQTT.js page', '/bench/bare.html']);
  for (const count of DEVICE_COUNTS) {
    const ids = deviceIds(count);
    host.routes['/stream/device/list'] = { devices: ids.map((id) => ({ id, name: `unit ${id}`, model: 'ZR5873' })) };
    for (const [name, path] of pages) {
      const r = await measure(server.origin, path, ids, publisher);
      const checked = r.routedAll === undefined ? '' : `, every device's last report routed: ${r.routedAll ? 'yes' : 'NO'}, properties tab ${r.sections} sections / ${r.rows} rows`;
      console.log(`${count} devices, ${name}: ${r.count}/${r.sent} messages in ${r.sendSeconds.toFixed(0)} s, ${r.rate.toFixed(0)} msg/s routed; ` +
        `event-loop lag p50 ${ms(r.lagP50)}, p99 ${ms(r.lagP99)}, max ${ms(r.lagMax)} (${r.samples} samples); ` +
        `JS heap ${mb(r.heapBeforeGc)}, after a full GC ${mb(r.heap)} (of ${mb(r.heapTotal)} taken), ` +
        `tab renderer RSS ${mb(r.rss)}, ${SETTLE_MS / 1000} s later ${mb(r.rssSettled)}${checked}`);
      if (r.full !== undefined) {
        console.log(`  histories full: ${r.full}/${count}; payload text retained ${mb(r.retained)}; ` +
          `JS heap per retained payload byte ${(r.heap / r.retained).toFixed(2)}`);
      }
    }
  }
} finally {
  await publisher.endAsync();
  await server.close();
  await host.close();
  await bridge.close();
  await broker.close();
}
