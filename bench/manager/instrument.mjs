// What the ingest benchmark runs inside the measured page, the same in both engines: scripts that count
// what the page handles and time its event loop, and the two stand-in pages measured beside the device
// manager. Each sets `globalThis.zolkIngest` to { ready, result }: promises of the page being ready for the
// reports, and of its figures once every report has come or none has come for five seconds.

// What a device's message history keeps.
export const HISTORY_LIMIT = 100;

// The lag probe (the lateness of a 20 ms timer while messages come), the counter and the figures.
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
const until = (test) => new Promise((resolve) => { const t = setInterval(() => { if (test()) { clearInterval(t); resolve(); } }, 50); });
function finish(expected, extra) {
  const figures = () => ({ ...stats, lagP50: percentile(lags, 0.5), lagP99: percentile(lags, 0.99), lagMax: percentile(lags, 1), samples: lags.length, ...extra() });
  if (expected === 0) return Promise.resolve(figures());
  return new Promise((resolve) => {
    let seen = -1;
    let still = 0;
    const watch = setInterval(() => {
      if (stats.count > 0 && (stats.count >= expected || (stats.count === seen && ++still >= 20))) {
        clearInterval(watch);
        probing = false;
        resolve(figures());
      }
      if (stats.count !== seen) still = 0;
      seen = stats.count;
    }, 250);
  });
}
`;

// What the device link holds once the reports are in: each device's last odometer reading (the last report
// of each device sets it) and how many histories are full.
const LINK_FIGURES = `
function linkFigures($context) {
  const odo = {};
  let full = 0;
  for (const [id, device] of Object.entries($context.devices)) {
    odo[id] = device.properties.vehicle?.odo;
    if (device.messages.length === ${HISTORY_LIMIT}) full += 1;
  }
  return { odo, full };
}
`;

// In the device manager page (a module script or an async function body run in it): once its list holds
// every device and it is connected, it selects the first device and opens "设备属性" through the page's own
// controls, and counts what the device link routes.
export function managerScript(expected, devices) {
  return `
${PROBE}
${LINK_FIGURES}
const { $context } = await import('./qel.js');
const client = $context.client;
const route = client.onMessage.bind(client);
client.onMessage = (message) => { counted(); route(message); };
const ready = (async () => {
  await until(() => document.querySelectorAll('.left-navbar .navbar-item').length === ${devices} && client.getClientStatus().state === 'connected');
  document.querySelector('.left-navbar .navbar-item').click();
  await until(() => document.querySelector('.device-details-tabs a'));
  [...document.querySelectorAll('.device-details-tabs a')].find((a) => a.textContent === '设备属性').click();
  await until(() => document.querySelector('.properties-body'));
})();
globalThis.zolkIngest = {
  ready,
  result: ready.then(() => finish(${expected}, () => ({ ...linkFigures($context),
    sections: document.querySelectorAll('.properties-body section.sections').length,
    rows: document.querySelectorAll('.properties-body li').length }))),
};
`;
}

// A page of its own, served beside the device manager page (in html/zolk/, so that its relative addresses
// are those of the device manager page), with `adapter` appended to its module script:
// - "bare": a bare MQTT.js subscriber, the floor of what any page takes to receive the stream;
// - "link": the device link alone, as the device manager uses it (the devices of the device list, the
//   page's linear lookup, the update hook) but without the page's components and DOM, so that it holds the
//   same records as the device manager page does.
export function standInPage(kind, expected, adapter) {
  const scripts = {
    bare: `
const client = mqtt.connect('ws://127.0.0.1:8083/mqtt', { clientId: 'bare_' + Math.random().toString(16).slice(2, 10) });
client.on('message', counted);
const ready = new Promise((resolve) => client.on('connect', () => client.subscribe('$things/zolk/#', { qos: 0 }, () => resolve())));
globalThis.zolkIngest = { ready, result: ready.then(() => finish(${expected}, () => ({}))) };
`,
    link: `
${LINK_FIGURES}
const { $context, loadDevices } = await import('./qel.js');
const client = $context.client;
await loadDevices();
const list = Object.values($context.devices);
client.main = { getDevice: (did) => list.find((d) => d.id == did), onNewDevice: (d) => list.push(d) };
client.onDeviceUpdated = () => {};
const route = client.onMessage.bind(client);
client.onMessage = (message) => { counted(); route(message); };
client.start();
const ready = until(() => client.getClientStatus().state === 'connected');
globalThis.zolkIngest = { ready, result: ready.then(() => finish(${expected}, () => linkFigures($context))) };
`,
  };
  return `<!doctype html><html><head><meta charset="utf-8"><script src="../libs/mqtt.min.js"></script></head><body>
<script type="module">
${PROBE}
${scripts[kind]}
${adapter}
</script></body></html>`;
}
