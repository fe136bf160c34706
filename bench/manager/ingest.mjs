// Ingest of the device manager page while the operator watches one device, in Debian's Chromium and in the
// shell's own engine (WebKitGTK) side by side: simulated devices report properties at a fixed total rate,
// and the page routes them with a selected device's properties tab open. A bare MQTT.js subscriber page
// takes the same stream, as the floor.
//
// Per page and engine it reports the messages routed per second (and whether every device's last report
// reached it), the event-loop lag during the run (p50, p99 and max of a 20 ms timer's lateness), the page's
// process (Chromium's tab renderer, the shell's web process) before the first report, once every report
// has come and 10 s later, and the JS heap before and after full collections (with the process's size
// then); for the shell's engine also the engine's own memory categories after the collections. The shell's
// engine times in whole milliseconds, so its lag figures are whole milliseconds.
//
// Saturated mode sends each device as many reports as its message history keeps, so that every history
// ends full, and measures the device manager page alone. It prints, beside the figures above, how many
// histories are full, the bytes of the payload texts that they retain, and per such byte the JS heap after
// full collections and the process's growth from before the first report until every history is full.
// --history n sends n reports a device instead; --pages manager,link adds the device link alone, holding
// the same records without the page's components and DOM; --engines chromium or webkit runs one engine;
// --classes prints the classes of the live cells that take most of the shell's engine's heap.
//
// The pages reach the broker through a WebSocket-to-TCP bridge on ws://127.0.0.1:8083/mqtt, since the
// broker's WebSocket listener stalls once a slow reader lets a few hundred KB queue up; the fake default
// host on port 80 serves the device list (and the shell its start page). Binds fixed loopback ports, so run
// it under the loopback lock, after building build/test (it runs its zolk-probed):
//   flock /tmp/zolk-loopback.lock node bench/manager/ingest.mjs [seconds] [rate] [device counts...]
//   flock /tmp/zolk-loopback.lock node bench/manager/ingest.mjs --saturate [rate] [device counts...]
// ZOLK_TREE names another staged tree to measure (the one of another revision, for instance).
import mqtt from 'mqtt';
import { startWsBridge } from '../../tests/support/wsbridge.mjs';
import { startFakeHost } from '../../tests/support/fakehost.mjs';
import { deviceIds, propertyReport } from '../link/reports.mjs';
import { startTcpBroker } from '../tcp-broker.mjs';
import { HISTORY_LIMIT } from './instrument.mjs';
import { startChromiumEngine } from './chromium-engine.mjs';
import { startWebKitEngine } from './webkit-engine.mjs';

// Time for the page's subscription to be acknowledged once it is ready.
const READY_PAUSE_MS = 300;
const SETTLE_MS = 10000;
const CLASSES_SHOWN = 15;
const ENGINES = { chromium: startChromiumEngine, webkit: startWebKitEngine };
const PAGE_NAMES = { manager: 'device manager', link: 'device link alone', bare: 'bare MQTT.js page' };

function parseArguments(args) {
  // Switches stand alone; every other option takes the argument after it.
  const options = { saturate: false, classes: false, engines: 'chromium,webkit', pages: undefined, history: undefined };
  const numbers = [];
  for (let i = 0; i < args.length; i += 1) {
    const name = args[i].startsWith('--') ? args[i].slice(2) : undefined;
    if (name === 'saturate' || name === 'classes') options[name] = true;
    else if (name) options[name] = args[++i];
    else numbers.push(Number(args[i]));
  }
  const [seconds, rate, counts] = options.saturate
    ? [undefined, numbers[0] ?? 3000, numbers.slice(1)]
    : [numbers[0] ?? 30, numbers[1] ?? 2000, numbers.slice(2)];
  return {
    ...options,
    seconds,
    rate,
    counts: counts.length ? counts : [1000, 5000],
    engines: options.engines.split(','),
    pages: (options.pages ?? (options.saturate ? 'manager' : 'bare,manager')).split(','),
    perDevice: options.saturate ? Number(options.history ?? HISTORY_LIMIT) : undefined,
  };
}

const run = parseArguments(process.argv.slice(2));
const reportsFor = (deviceCount) => (run.saturate ? run.perDevice * deviceCount : run.seconds * run.rate);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Publishes the reports at the run's rate in total, round-robin over the devices. Keeps the byte sizes of
// each device's last reports, as many as a history holds.
function publishAtRate(publisher, ids, total) {
  return new Promise((resolve) => {
    const start = Date.now();
    const last = {};
    const kept = new Map(ids.map((id) => [id, []]));
    let sent = 0;
    const tick = setInterval(() => {
      const due = Math.min(total, Math.floor(((Date.now() - start) * run.rate) / 1000));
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

async function measure(engine, kind, ids, publisher) {
  const total = reportsFor(ids.length);
  const session = await engine.open({ kind, ids, expected: total });
  try {
    await pause(READY_PAUSE_MS);
    const rssBefore = session.rss();
    const sent = total > 0 ? await publishAtRate(publisher, ids, total) : { last: {}, retained: 0, seconds: 0 };
    const stats = await session.result();
    const rssFull = session.rss();
    // What the process holds once the collector's freed pages had a moment to go back to the system.
    await pause(SETTLE_MS);
    const rssSettled = session.rss();
    const { heapBeforeGc, heap, categories } = await session.collect();
    const rssCollected = session.rss();
    const classes = run.classes ? await session.classes?.() : undefined;
    const routedAll = stats.odo && total > 0 ? ids.every((id) => stats.odo[id] === sent.last[id]) : undefined;
    return {
      ...stats, rssBefore, rssFull, rssSettled, rssCollected, heapBeforeGc, heap, categories, classes, sent: total, retained: sent.retained,
      sendSeconds: sent.seconds, routedAll, rate: stats.count / ((stats.last - stats.first) / 1000),
    };
  } finally {
    await session.close();
  }
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;
const ms = (value) => `${value.toFixed(1)} ms`;
const perByte = (bytes, retained) => (retained > 0 ? (bytes / retained).toFixed(2) : '-');
const yesNo = (value) => (value === undefined ? '-' : value ? 'yes' : 'NO');

function report(count, kind, engine, r) {
  const checked = r.routedAll === undefined ? '' : `; every device's last report routed: ${yesNo(r.routedAll)}`;
  const tab = r.sections === undefined ? '' : `, properties tab ${r.sections} sections / ${r.rows} rows`;
  console.log(`${count} devices, ${PAGE_NAMES[kind]}, ${engine.name}: ${r.count}/${r.sent} messages in ${r.sendSeconds.toFixed(0)} s, ` +
    `${r.count ? r.rate.toFixed(0) : 0} msg/s routed${checked}${tab}; ` +
    `event-loop lag p50 ${ms(r.lagP50)}, p99 ${ms(r.lagP99)}, max ${ms(r.lagMax)} (${r.samples} samples)`);
  console.log(`  ${engine.rssName} RSS before the first report ${mb(r.rssBefore)}, every report in ${mb(r.rssFull)}, ` +
    `${SETTLE_MS / 1000} s later ${mb(r.rssSettled)}, after full collections ${mb(r.rssCollected)}; ` +
    `JS heap ${mb(r.heapBeforeGc)}, after full collections ${mb(r.heap)}`);
  if (r.full !== undefined) {
    console.log(`  histories full: ${r.full}/${count}; payload text retained ${mb(r.retained)}; per retained payload byte: ` +
      `JS heap ${perByte(r.heap, r.retained)}, ${engine.rssName} growth ${perByte(r.rssFull - r.rssBefore, r.retained)}`);
  }
  if (r.categories) {
    const sizes = Object.entries(r.categories).map(([name, bytes]) => `${name} ${mb(bytes)}`);
    console.log(`  the engine's own memory categories after full collections: ${sizes.join(', ')}`);
  }
  if (r.classes) {
    const top = r.classes.slice(0, CLASSES_SHOWN);
    console.log(`  live cells by class: ${top.map(({ name, count, bytes }) => `${name} ${count} × ${(bytes / count).toFixed(0)} B = ${mb(bytes)}`).join(', ')}`);
  }
}

// Every run side by side, one column each.
function table(rows) {
  const columns = rows.map(({ count, kind, engine }) => `${count} · ${PAGE_NAMES[kind]} · ${engine.name}`);
  const figures = [
    ['routed', (r) => `${r.count}/${r.sent}`],
    ['msg/s routed', (r) => (r.count ? r.rate.toFixed(0) : '-')],
    ["every device's last report routed", (r) => yesNo(r.routedAll)],
    ['histories full', (r) => r.full ?? '-'],
    ['lag p50 / p99 / max (ms)', (r) => `${r.lagP50.toFixed(1)} / ${r.lagP99.toFixed(1)} / ${r.lagMax.toFixed(1)}`],
    ['RSS before the first report', (r) => mb(r.rssBefore)],
    ['RSS, every report in', (r) => mb(r.rssFull)],
    [`RSS, ${SETTLE_MS / 1000} s later`, (r) => mb(r.rssSettled)],
    ['RSS after full collections', (r) => mb(r.rssCollected)],
    ['JS heap / after full collections', (r) => `${mb(r.heapBeforeGc)} / ${mb(r.heap)}`],
    ['payload text retained', (r) => mb(r.retained)],
    ['JS heap per retained byte', (r) => perByte(r.heap, r.retained)],
    ['RSS growth per retained byte', (r) => perByte(r.rssFull - r.rssBefore, r.retained)],
  ];
  console.log(`\n| | ${columns.join(' | ')} |\n|---|${columns.map(() => '---|').join('')}`);
  for (const [name, value] of figures) console.log(`| ${name} | ${rows.map(({ r }) => value(r)).join(' | ')} |`);
}

const broker = await startTcpBroker();
const bridge = await startWsBridge({ tcpPort: broker.tcpPort, port: 8083 });
const host = await startFakeHost({ '/stream/device/list': { devices: [] } });
const engines = [];
const publisher = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { clientId: 'bench_publisher' });
await new Promise((resolve) => publisher.once('connect', resolve));
try {
  for (const name of run.engines) engines.push(await ENGINES[name](host));
  console.log(run.saturate
    ? `saturated: ${run.perDevice} property reports of ~1 KB per device at ${run.rate}/s in total`
    : `${run.seconds} s at ${run.rate} property reports/s in total (${run.seconds * run.rate} reports of ~1 KB each)`);
  const rows = [];
  for (const count of run.counts) {
    const ids = deviceIds(count);
    host.routes['/stream/device/list'] = { devices: ids.map((id) => ({ id, name: `unit ${id}`, model: 'ZR5873' })) };
    for (const kind of run.pages) {
      for (const engine of engines) {
        const r = await measure(engine, kind, ids, publisher);
        report(count, kind, engine, r);
        rows.push({ count, kind, engine, r });
      }
    }
  }
  table(rows);
} finally {
  await publisher.endAsync();
  for (const engine of engines) await engine.close();
  await host.close();
  await bridge.close();
  await broker.close();
}
