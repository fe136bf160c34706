// Console throughput of the terminal page: 10 MB of mixed device output (log text, colours, cursor and
// erase sequences, UTF-8, long lines, configuration blocks) in chunks of 64 to 4,096 bytes, from the fake
// serial port through the page's read loop into the emulator, timed until the emulator has parsed the
// last byte. One more run under the CPU profiler gives the share of time spent in the line assembly.
//
//   node bench/terminal/throughput.mjs            (after building build/test; ZOLK_BUILD picks another)
import { startSuite, openTerminal } from '../../tests/terminal/terminal.mjs';

const TOTAL_BYTES = 10 * 1024 * 1024;
const RUNS = Number(process.env.RUNS ?? 5);

// Runs in the page: makes the data and the chunks from a fixed seed, so every run sends the same bytes.
function makeChunks(total) {
  let seed = 0x2545f491;
  const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const words = ['modem', 'remote', 'publish', 'bms', 'voltage', 'cell', 'ok', 'retry', 'socket', 'gps', 'fix', 'ota'];
  const text = (n) => Array.from({ length: n }, () => pick(words)).join(' ');
  const encoder = new TextEncoder();
  const parts = [];
  let size = 0;
  let line = 0;
  while (size < total) {
    line++;
    const stamp = `[${String(line % 86400).padStart(6, '0')}.${String(line % 1000).padStart(3, '0')}] `;
    const kind = random();
    let piece;
    if (line % 2000 === 0) {
      const entries = Array.from({ length: 20 }, (_, i) => `remote.key_${i}=${text(2)}\r\n`).join('');
      piece = `-----BEGIN CONFIG-----\r\n${entries}-----END CONFIG-----\r\n`;
    } else if (kind < 0.6) piece = `${stamp}I/app: ${text(6 + Math.floor(random() * 12))}\r\n`;
    else if (kind < 0.75) piece = `${stamp}\x1b[3${1 + Math.floor(random() * 6)}m${pick(['INFO', 'WARN', 'ERROR'])}\x1b[0m ${text(8)}\r\n`;
    else if (kind < 0.85) piece = `\x1b[2K\rprogress ${Math.floor(random() * 100)}%\x1b[1A\x1b[1B\t${text(3)}\r\n`;
    else if (kind < 0.95) piece = `${stamp}温度 ${(random() * 50).toFixed(1)}℃ 电压 ${(3 + random()).toFixed(2)}V 电流 ${(random() * 9).toFixed(2)}A\r\n`;
    else if (kind < 0.98) piece = `msh >${text(2)}\r\n`;
    else piece = `${stamp}${text(300 + Math.floor(random() * 300))}\r\n`;
    const bytes = encoder.encode(piece);
    parts.push(bytes);
    size += bytes.length;
  }
  const all = new Uint8Array(total);
  let at = 0;
  for (const bytes of parts) {
    const room = Math.min(bytes.length, total - at);
    all.set(bytes.subarray(0, room), at);
    at += room;
    if (at === total) break;
  }
  const chunks = [];
  for (let from = 0; from < total;) {
    const length = Math.min(64 + Math.floor(random() * (4096 - 64 + 1)), total - from);
    chunks.push(all.slice(from, from + length));
    from += length;
  }
  return chunks;
}

// Inclusive sampled time of the functions of the page module that `match` accepts.
function sampledTime(profile, match) {
  const parent = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const matches = new Map();
  const inside = (id) => {
    if (matches.has(id)) return matches.get(id);
    const node = byId.get(id);
    const hit = match(node.callFrame) || (parent.has(id) && inside(parent.get(id)));
    matches.set(id, hit);
    return hit;
  };
  let total = 0;
  let hit = 0;
  profile.samples.forEach((id, i) => {
    const delta = profile.timeDeltas[i] / 1000;
    total += delta;
    if (inside(id)) hit += delta;
  });
  return { total, hit };
}

const ASSEMBLY = new Set(['push', 'append', 'onLine', 'mayBeMarker', 'takeBlock']);
const isAssembly = (frame) => frame.url.includes('/html/tty/tty.js') && ASSEMBLY.has(frame.functionName);
const isEmulator = (frame) => frame.url.includes('/html/libs/xterm.js');

// One pass of the data through a fresh page; with `profiled`, under the CPU profiler as well.
async function runOnce(suite, profiled) {
  const t = await openTerminal(suite);
  try {
    const id = await t.plug({ usbVendorId: 0x10c, usbProductId: 0x43 }, { echo: false, prompt: '' });
    await t.openWithChooser(id);
    await t.page.evaluate(`window.makeChunks = ${makeChunks.toString()}; window.benchChunks = makeChunks(${TOTAL_BYTES});`);
    const cdp = profiled ? await t.context.newCDPSession(t.page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
    }
    const result = await t.page.evaluate(async (portId) => {
      const chunks = window.benchChunks;
      // The page's emulator, to learn when it has parsed everything written to it.
      const xterm = document.querySelector('.terminal-main').__vueParentComponent.proxy.xterm;
      const start = performance.now();
      await window.__serial.ports[portId].feed(chunks);
      await new Promise((resolve) => xterm.write('', resolve));
      return { ms: performance.now() - start, bytes: chunks.reduce((n, c) => n + c.length, 0), chunks: chunks.length };
    }, id);
    result.mbps = result.bytes / (1024 * 1024) / (result.ms / 1000);
    result.state = await t.status();
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      result.assemblyMs = sampledTime(profile, isAssembly).hit;
      result.emulatorMs = sampledTime(profile, isEmulator).hit;
    }
    return result;
  } finally {
    await t.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const suite = await startSuite();
try {
  const speeds = [];
  for (let run = 1; run <= RUNS; run++) {
    const r = await runOnce(suite, false);
    speeds.push(r.mbps);
    console.log(`run ${run}: ${r.bytes} bytes in ${r.chunks} chunks, ${r.ms.toFixed(0)} ms, ${r.mbps.toFixed(1)} MB/s (${r.state})`);
  }
  const p = await runOnce(suite, true);
  const share = (ms) => `${(100 * ms / p.ms).toFixed(1)} %`;
  console.log(`profiled run: ${p.ms.toFixed(0)} ms; line assembly ${p.assemblyMs.toFixed(0)} ms (${share(p.assemblyMs)}), ` +
    `emulator script ${p.emulatorMs.toFixed(0)} ms (${share(p.emulatorMs)}); the rest is mostly the browser's ` +
    'style, layout and paint of the emulator\'s rows');
  console.log(`result: ${median(speeds).toFixed(1)} MB/s end to end (median of ${RUNS}); line assembly ` +
    `${share(p.assemblyMs)} of the time. Targets: at least 5 MB/s, under 10 %.`);
} finally {
  await suite.close();
}
