// The titles of kept message records in headless Chromium: what the message list pays for them when it first
// draws a device's history, and on passes over more records than the device link keeps derived values of.
// Each staged tree's device link is loaded into one page, side by side, and routes the same property reports
// into full histories of 100 records; the page then reads the titles as the message cards do.
//
// Cases: the first drawing of the titles of one device's history of reports of ~600 B, ~16 KB and ~300 KB,
// and a first and a second pass over the titles of 300 records of ~16 KB (three devices' histories). Each
// round makes fresh devices for every case, several sets of them, draws each set once a pass and gives the
// time of one set: the page's timer counts in steps of a few microseconds even though the page is
// cross-origin isolated for its finest resolution. The trees take turns in every round, in an order that
// alternates; rounds go on until no figure's median over all rounds is more than 5% off its median without
// the last three rounds. It prints the median, least and greatest time of one set per case and tree.
//
// Run after building build/test: node bench/link/titles.mjs [other staged trees...]
// The build's staged tree (or the one ZOLK_TREE names) is measured first, each argument beside it, e.g. the
// staged tree of another revision's build; every figure is also given as a multiple of the first argument's.
// Binds no fixed port.
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { readFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';
import { TREE_DIR } from '../../tests/support/tree.mjs';
import { HTML_TYPE, contentTypeOf } from '../../tests/support/content-types.mjs';
import { startChromium } from '../chromium.mjs';

const MIN_ROUNDS = 8;
const MAX_ROUNDS = 60;
const SETTLING_ROUNDS = 3;
const STABLE_SHARE = 0.05;

const trees = [TREE_DIR, ...process.argv.slice(2)];

// What the page runs: each case for each tree, then the round's figures to the harness, which answers whether
// another round is wanted.
const PAGE_SCRIPT = `
// Session storage in memory: the browser's own takes a tenth of a second for each write of a large device's
// properties, which would only lengthen the run.
const stored = new Map();
Object.defineProperty(globalThis, 'sessionStorage', {
  value: { getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => stored.set(key, String(value)), clear: () => stored.clear() },
});
const TREES = ${trees.length};
// Each set is drawn once a pass; a case's figure is the time of one set.
const CASES = [
  { name: 'first drawing of one history, ~600 B reports', bytes: 600, sets: 40, devices: 1, passes: 1 },
  { name: 'first drawing of one history, ~16 KB reports', bytes: 16384, sets: 20, devices: 1, passes: 1 },
  { name: 'first drawing of one history, ~300 KB reports', bytes: 307200, sets: 8, devices: 1, passes: 1 },
  { name: 'first pass over 300 records of ~16 KB', bytes: 16384, sets: 8, devices: 3, passes: 2 },
];

// A property report with a list of cell voltages sized to the case; from one report to the next a few
// values change, one cell in fifty among them, as a device's reports do.
function report(did, seq, cells) {
  return JSON.stringify({
    type: 'property', did, mid: String(seq),
    data: {
      battery: {
        soc: 50 + (seq % 50), voltage: 600.2 + (seq % 7), current: -12.5 + (seq % 3), errorCode: '000A003444547844444444E6',
        cells: Array.from({ length: cells }, (_, i) => 3.1 + ((i * 7 + (i % 50 === seq % 50 ? seq : 0)) % 40) / 1000),
      },
      vehicle: { vin: 'LZYTBTE6' + did.slice(-9), speed: seq % 90, odo: 123456.7 + seq, gear: 'D', handbrake: 0 },
      updated: 1734000000000 + seq,
    },
  });
}
function cellsFor(bytes) {
  const empty = report('zr860000000', 0, 0).length;
  const perCell = (report('zr860000000', 0, 1000).length - empty) / 1000;
  return Math.max(0, Math.round((bytes - empty) / perCell));
}

// The reports of a case's devices, a full history each, the same for every tree.
let nextDevice = 0;
function reports(spec) {
  const cells = cellsFor(spec.bytes);
  return Array.from({ length: spec.sets * spec.devices }, () => {
    const id = 'zr' + String(860000000 + nextDevice++);
    return { id, texts: Array.from({ length: 100 }, (_, seq) => report(id, seq, cells)) };
  });
}

// The case's devices in one tree's link, their histories routed as the broker hands reports over, in sets.
function histories(link, fleet, spec) {
  const devices = new Map();
  const client = link.$context.client;
  client.main = { getDevice: (did) => devices.get(did), onNewDevice() {} };
  for (const { id, texts } of fleet) {
    const device = new link.QelDevice(id, { id, name: id });
    device.client = client;
    devices.set(id, device);
    for (const text of texts) client.onMessage(new link.QelMessage('$things/zolk/' + id + '/thing/property', text, new Date()));
  }
  sessionStorage.clear();
  const all = [...devices.values()];
  return Array.from({ length: spec.sets }, (_, i) => all.slice(i * spec.devices, (i + 1) * spec.devices));
}

const storedAsDifferences = (record) => Object.getOwnPropertySymbols(record).some((key) => key.description === 'base' && record[key] !== undefined);

function drawTitles(devices) {
  let length = 0;
  for (const device of devices) for (const record of device.messages) length += record.title.length;
  return length;
}

function measure(link, spec, fleet) {
  const sets = histories(link, fleet, spec);
  globalThis.gc();
  const times = [];
  for (let pass = 0; pass < spec.passes; pass += 1) {
    const start = performance.now();
    for (const set of sets) drawTitles(set);
    times.push((performance.now() - start) / spec.sets);
  }
  const records = sets.flat().flatMap((device) => device.messages);
  return {
    times,
    differences: records.filter(storedAsDifferences).length / records.length,
    titles: records.map((record) => record.title),
  };
}

async function run() {
  const links = [];
  for (let i = 0; i < TREES; i += 1) links.push(await import('/tree/' + i + '/html/zolk/qel.js'));
  for (let round = 0; ; round += 1) {
    const results = CASES.map(() => []);
    const order = [...Array(TREES).keys()];
    if (round % 2 === 1) order.reverse();
    const bytes = [];
    CASES.forEach((spec, c) => {
      const fleet = reports(spec);
      bytes[c] = Math.round(fleet.reduce((sum, { texts }) => sum + texts.reduce((n, text) => n + text.length, 0), 0) / (100 * fleet.length));
      for (const tree of order) results[c][tree] = measure(links[tree], spec, fleet);
    });
    const figures = CASES.map((spec, c) => ({
      name: spec.name, passes: spec.passes, bytes: bytes[c],
      trees: results[c].map(({ differences, times }) => ({ differences, times })),
      titlesAgree: results[c].every(({ titles }) => titles.join('\\n') === results[c][0].titles.join('\\n')),
    }));
    const answer = await (await fetch('/bench/round', { method: 'POST', body: JSON.stringify(figures) })).json();
    if (!answer.more) return;
  }
}
run().catch((error) => fetch('/bench/failed', { method: 'POST', body: String(error?.stack ?? error) }));
`;

const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body><script type="module">${PAGE_SCRIPT}</script></body></html>`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// rounds[r][case].trees[tree].times[pass]: each figure's values over the rounds.
const rounds = [];
const series = (c, t, pass, upTo = rounds.length) => rounds.slice(0, upTo).map((figures) => figures[c].trees[t].times[pass]);
function stable() {
  if (rounds.length < MIN_ROUNDS) return false;
  return rounds[0].every((figure, c) => figure.trees.every((tree, t) => tree.times.every((_, pass) => {
    const now = median(series(c, t, pass));
    const before = median(series(c, t, pass, rounds.length - SETTLING_ROUNDS));
    return Math.abs(now - before) <= STABLE_SHARE * before;
  })));
}

let finished;
let failed;
const done = new Promise((resolve, reject) => { finished = resolve; failed = reject; });
// Cross-origin isolation gives the page's timer its finest resolution.
const ISOLATED = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' };
const server = createServer(async (req, res) => {
  const { pathname } = new URL(req.url, 'http://127.0.0.1');
  if (pathname === '/bench/titles.html') {
    res.writeHead(200, { 'Content-Type': HTML_TYPE, ...ISOLATED }).end(PAGE);
    return;
  }
  if (pathname === '/bench/failed') {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      res.writeHead(204).end();
      failed(new Error(`the page failed: ${body}`));
    });
    return;
  }
  if (pathname === '/bench/round') {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      rounds.push(JSON.parse(body));
      const more = !stable() && rounds.length < MAX_ROUNDS;
      process.stderr.write(`round ${rounds.length}${more ? '' : ', done'}\n`);
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ more }));
      if (!more) finished();
    });
    return;
  }
  const match = /^\/tree\/(\d+)\/(html\/.*)$/.exec(pathname);
  if (match && Number(match[1]) < trees.length) {
    try {
      const path = normalize(decodeURIComponent(match[2]));
      const body = await readFile(join(trees[Number(match[1])], path));
      res.writeHead(200, { 'Content-Type': contentTypeOf(path), ...ISOLATED }).end(body);
      return;
    } catch {
      // Answered below.
    }
  }
  res.writeHead(404).end('not found');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const loadBefore = loadavg();
const browser = startChromium(`http://127.0.0.1:${server.address().port}/bench/titles.html`, ['--js-flags=--expose-gc']);
try {
  await done;
} finally {
  await browser.close();
  server.closeAllConnections();
  server.close();
}

const ms = (value) => (value >= 1 ? `${value.toFixed(2)} ms` : `${(value * 1000).toFixed(0)} µs`);
const load = (averages) => averages.map((value) => value.toFixed(2)).join(' ');
console.log(`${rounds.length} rounds, ${stable() ? 'settled' : 'not settled'}; load average ${load(loadBefore)} at the start, ` +
  `${load(loadavg())} at the end`);
console.log(`trees: ${trees.map((tree, t) => `[${t}] ${tree}`).join(', ')}`);
const columns = trees.map((_, t) => `[${t}]${t === 1 ? '' : trees.length > 1 ? ' (× [1])' : ''}`);
console.log(`\n| case | ${columns.join(' | ')} |\n|---|${columns.map(() => '---|').join('')}`);
rounds[0].forEach((figure, c) => {
  for (let pass = 0; pass < figure.passes; pass += 1) {
    const name = figure.passes > 1 ? figure.name.replace('first pass', pass === 0 ? 'first pass' : 'second pass') : figure.name;
    const medians = figure.trees.map((_, t) => median(series(c, t, pass)));
    const cells = medians.map((value, t) => {
      const spread = series(c, t, pass);
      const range = `${ms(Math.min(...spread))}–${ms(Math.max(...spread))}`;
      const ratio = trees.length > 1 && t !== 1 ? ` (× ${(value / medians[1]).toFixed(2)})` : '';
      return `${ms(value)}${ratio} [${range}]`;
    });
    console.log(`| ${name} | ${cells.join(' | ')} |`);
  }
});
const last = rounds.at(-1);
console.log(`\nmean text of a record: ${last.map((figure) => `${figure.bytes} B`).join(', ')}; share stored as differences: ` +
  last.map((figure) => figure.trees.map((tree) => `${Math.round(tree.differences * 100)}%`).join('/')).join(', '));
const disagree = last.filter((figure) => !figure.titlesAgree).map((figure) => figure.name);
console.log(disagree.length ? `TITLES DIFFER between the trees: ${disagree.join('; ')}` : 'the titles are the same in every tree');
