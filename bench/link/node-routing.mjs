// Routing throughput of the device link in Node: property reports of about 1 KB over 1,000 and 10,000
// devices that the page lists, through the whole receive path (UTF-8 decoding, message record, the page's
// linear device lookup, merge, alarm decoding, session storage). The library client is an event emitter that
// hands the link the publications; session storage is an in-memory stand-in; the console is discarded.
// Run: node bench/link/node-routing.mjs  (after cmake --build build/test)
import { EventEmitter } from 'node:events';
import { execFileSync } from 'node:child_process';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { treeFile } from '../../tests/support/tree.mjs';
import { deviceIds, propertyReport } from './reports.mjs';

class MemoryStorage {
  constructor() { this.items = new Map(); }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) { this.items.set(key, String(value)); }
}

const library = {
  last: null,
  connect() {
    const client = new EventEmitter();
    client.subscribe = () => {};
    client.publish = () => {};
    client.end = () => {};
    library.last = client;
    return client;
  },
};

async function run(deviceCount, reportCount) {
  globalThis.mqtt = library;
  globalThis.sessionStorage = new MemoryStorage();
  globalThis.location = { protocol: 'http:' };
  const qel = await import(pathToFileURL(treeFile('html/zolk/qel.js')).href);
  const client = qel.$context.client;
  const ids = deviceIds(deviceCount);
  const list = ids.map((id) => {
    const device = new qel.QelDevice(id, { id, name: id });
    device.client = client;
    return device;
  });
  // The page's lookup: a scan of its list in order.
  client.main = {
    getDevice: (did) => list.find((device) => device.id === did),
    onNewDevice: (device) => list.push(device),
  };
  let updates = 0;
  client.onDeviceUpdated = () => { updates += 1; };
  client.start();
  const lib = library.last;
  lib.emit('connect');

  // A pool of distinct payloads per device, sent round-robin as the broker would hand them over.
  const pool = ids.map((id, i) => [`$things/zolk/${id}/thing/property`, Buffer.from(propertyReport(id, i))]);
  const bytes = pool.reduce((sum, [, payload]) => sum + payload.length, 0) / pool.length;
  const send = (n) => {
    for (let i = 0; i < n; i += 1) {
      const [topic, payload] = pool[i % pool.length];
      lib.emit('message', topic, payload);
    }
  };
  send(Math.min(reportCount, 2 * deviceCount)); // warm-up: every device has properties before timing
  updates = 0;
  const cpuBefore = process.cpuUsage();
  const start = process.hrtime.bigint();
  send(reportCount);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cpu = process.cpuUsage(cpuBefore);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  if (updates !== reportCount) throw new Error(`routed ${updates} of ${reportCount} reports`);
  return {
    deviceCount, reportCount, bytes: Math.round(bytes), seconds, rate: reportCount / seconds,
    cpuRate: reportCount / cpuSeconds,
  };
}

// Each round runs in a process of its own, so that no round pays for the heap of another. The machine may
// be shared: the best and the median of three rounds are printed beside each other, and the reports per
// second of CPU time that the process used, which a busy machine distorts less than the wall clock.
const ROUNDS = 3;
if (process.argv[2] === '--round') {
  const log = console.log;
  console.log = () => {};
  const result = await run(Number(process.argv[3]), Number(process.argv[4]));
  log(JSON.stringify(result));
} else {
  const self = fileURLToPath(import.meta.url);
  for (const [devices, reports] of [[1000, 100000], [10000, 50000]]) {
    const rounds = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const out = execFileSync(process.execPath, [self, '--round', String(devices), String(reports)], { encoding: 'utf8' });
      rounds.push(JSON.parse(out));
    }
    const [{ deviceCount, reportCount, bytes }] = rounds;
    const rates = rounds.map((r) => r.rate).sort((a, b) => a - b);
    const cpuRates = rounds.map((r) => r.cpuRate).sort((a, b) => a - b);
    console.log(`node: ${deviceCount} devices, ${reportCount} reports of ${bytes} B: ` +
      `best ${rates.at(-1).toFixed(0)} reports/s, median ${rates[Math.floor(rates.length / 2)].toFixed(0)} ` +
      `(rounds: ${rounds.map((r) => r.rate.toFixed(0)).join(', ')}); per CPU second of the process ` +
      `(its GC threads included), median ${cpuRates[Math.floor(cpuRates.length / 2)].toFixed(0)}`);
  }
}
