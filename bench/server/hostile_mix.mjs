// Holds a mix of hostile connections to 127.0.0.1:PORT until it is stopped, for the server benchmark's
// runs under hostile load (see tests/support/hostile-peers.mjs and the files named for each kind):
//   300 streams that never end a request: an endless chunk extension, chunk-size line and trailer
//       section, 100 of each, at 128 KB/s each (at most 4 MB each);
//   250 connections held idle after a request with a 960 KB header;
//   100 connections held idle after the 404 of a 1 MB path, and 100 after the 301 of a 1 MB query;
//   250 many-part Range requests (16,000 parts) from peers that never read;
//    40 redirects of a query of 1,000,000 quotes (5 MB of page each) from peers that never read;
//   200 connections that send 960 KB of a header and never finish it;
//    66 that hold the budget with unfinished headers: 64 of 983 KB, one of 200 KB and one of 6 KB;
//   100 POSTs with 4,000 tiny header fields whose body never comes;
//    10 headers of field lines that fill a 32 KiB read buffer but for the next line's first byte (3.2 MB
//       each, never finished), and 100 that fill a fresh connection's 1 KiB (101 KB each)
//       (aligned_lines.mjs);
//   STALLED peers that pipeline 20 GETs of /html/libs/vue.esm-browser.js and never read;
//   1,500 connections of a one-byte churn: 50 loops that each open a connection sending `G` every 100 ms
//       and keep their last 30 (tests/support/one-byte-churn.mjs);
//   1,000 header tricklers: each sends a GET's header up to a field's value and then a byte of it every
//       100 ms, opened again when the server closes it, at most 20 a second in all
//       (tests/support/header-tricklers.mjs);
//   then up to FILL connections that send `G` and nothing more, opened 500 at a time until the server
//       starts closing them (or stops taking them): by then it has closed every connection that waits for
//       a request (those would be the first it closes for a fresh client), and fresh clients meet the
//       churn with the rest of the mix;
//   and, once all are in place, an honest download after another of /html/libs/vue.esm-browser.js through
//       a 16 KB receive window at 20 KB/s (slow_downloads.mjs): whole or cut.
// The stalled writers and the one-byte fill are peers of zolk-held-peers (held_pool.mjs), opened again a
// second after the server closes them.
// A stream, unfinished header, POST or field-line header that the server ends, answered (400, 431, 503)
// or not, opens again: streams and the budget's headers two seconds later, the others five seconds
// later. Every wait on the server has an end, so that the mix gets into place (as far as the
// server lets it) even where the server answers nothing.
// Prints "holding N" once the kinds are in place, and on SIGTERM one line for each kind of what it saw
// ("seen <kind>: {...}", "open" being the connections it holds at the end; peers that never read cannot
// see the server end them).
import {
  STREAMS, largeRequestThenIdle, rangesNeverRead, unfinishedHeader, streamUntilAnswered, openMany,
  requestsThenIdle, redirectNeverRead, bodyNeverSent, tinyFields, getRequest,
} from '../../tests/support/hostile-peers.mjs';
import { alignedLinesPeer } from './aligned_lines.mjs';
import { heldPool } from './held_pool.mjs';
import { slowDownloads } from './slow_downloads.mjs';
import { oneByteChurn } from '../../tests/support/one-byte-churn.mjs';
import { headerTricklers } from '../../tests/support/header-tricklers.mjs';

const [port, fillCap = 0, stalledCount = 0] = process.argv.slice(2).map(Number);
const KB = 1024;
// The runs stop the mix; its peer threads end by themselves after an hour in any case.
const THREADS_LAST_MS = 3_600_000;
let stopping = false;
// Each leaves about 100 KiB of its answers in the server's socket rather than megabytes (see
// held_peers.cpp).
const stalled = heldPool(port, getRequest('/html/libs/vue.esm-browser.js'), { repeat: 20 });
const fill = heldPool(port, 'G');
let churn;
let tricklers;
let downloads;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits up to `ms` for `promise`; false if it has not settled by then.
const within = (ms, promise) => Promise.race([promise.then(() => true, () => true), pause(ms).then(() => false)]);

// What each kind saw, by kind: counts of outcomes, and `open`, the connections it holds now.
const seen = {};
const kind = (name) => (seen[name] ??= { open: 0 });
const note = (name, what) => { kind(name)[what] = (kind(name)[what] ?? 0) + 1; };
const outcome = (status) => (status === undefined ? 'closed unanswered' : `answered ${status}`);
const pooled = () => {
  seen['stalled writers'] = stalled.seen();
  if (churn) seen['one-byte churn'] = churn.seen();
  if (tricklers) seen['header tricklers'] = tricklers.seen();
  if (downloads) seen['slow downloads'] = downloads.seen();
  seen['one-byte fill'] = fill.seen();
};

// Stopped at any time, the mix tells what it saw and ends its peers' processes and thread.
process.on('SIGTERM', async () => {
  stopping = true;
  pooled();
  for (const [name, counts] of Object.entries(seen)) console.log(`seen ${name}: ${JSON.stringify(counts)}`);
  await within(5000, Promise.all([stalled.stop(), fill.stop(), churn?.stop(), tricklers?.stop(), downloads?.stop()]));
  process.exit(0);
});

// A kind held once opened: counts what `describe` makes of it, and the server's end of it where the peer
// can see it.
async function holdOne(name, open, describe = (peer) => outcome(peer.answer?.status)) {
  let peer;
  try {
    peer = await open();
  } catch {
    return note(name, 'connect failed');
  }
  note(name, describe(peer));
  kind(name).open++;
  peer.ended?.then(() => {
    kind(name).open--;
    if (!stopping) note(name, 'ended by the server');
  });
}

// Keeps one peer of `open` going: once the server has ended it (`refusal` resolves with its answer's
// status, or undefined), or it could not connect, it opens again `pauseMs` later.
async function keepReopening(name, open, pauseMs) {
  while (!stopping) {
    let peer;
    try {
      peer = await open();
    } catch {
      note(name, 'connect failed');
      await pause(pauseMs);
      continue;
    }
    kind(name).open++;
    const status = await peer.refusal;
    kind(name).open--;
    peer.close();
    if (stopping) return;
    note(name, status === undefined ? 'closed unanswered' : `refused ${status}`);
    await pause(pauseMs);
  }
}

// An unfinished header or body: `refusal` once answered or ended.
async function sentThenWaiting(opening) {
  const peer = await opening;
  return { ...peer, refusal: Promise.race([peer.answered.then((a) => a.status), peer.ended.then(() => peer.answer?.status)]) };
}

// A field-line header: `refusal` once ended, with the status of the first answer that is not the 200 of a
// request before the header.
async function alignedLines(floor) {
  const peer = await alignedLinesPeer(port, floor);
  peer.sent.then((all) => all && note(`field lines (${floor})`, 'all lines sent'));
  const refusal = () => peer.answers().find((answer, i) => i >= peer.answerAt || answer.status !== 200)?.status;
  return { ...peer, refusal: peer.ended.then(refusal) };
}

function keepOpeningUnfinished(name, bytes, pauseMs) {
  keepReopening(name, () => sentThenWaiting(unfinishedHeader(port, bytes)), pauseMs);
}

async function keepStreaming(stream) {
  const name = 'streams';
  while (!stopping) {
    kind(name).open++;
    try {
      const peer = await streamUntilAnswered(port, stream, { offered: 4096 * KB, bytesPerSecond: 128 * KB });
      peer.close();
      if (!stopping) note(name, peer.answer ? `answered ${peer.answer.status}` : peer.sent >= 4096 * KB ? 'all 4 MB taken unanswered' : 'closed unanswered');
    } catch {
      note(name, 'connect failed');
    }
    kind(name).open--;
    await pause(2000);
  }
}

// One-byte connections, 500 at a time, until the server has closed one of them, a batch takes longer than
// ten seconds to connect (the server takes no more, and its backlog is full), or there are `fillCap`.
async function fillWithOneByte(pool) {
  for (let held = 0; held < fillCap && !pool.closedByServer(); held += 500) {
    if (!await within(10_000, pool.grow(Math.min(500, fillCap - held)))) return;
    await pool.refresh();
  }
}

// The kinds that need answers first, while the server still gives them.
await within(20_000, openMany(250, 10, () => holdOne('idle after a 960 KB header', () => largeRequestThenIdle(port, 960 * KB))));
for (const [name, target] of [['idle after a 1 MB path', `/html/${'a'.repeat(1_000_000)}`], ['idle after a 1 MB query', `/html?${'q'.repeat(1_000_000)}`]]) {
  await within(15_000, openMany(100, 10, () => holdOne(name, () => requestsThenIdle(port, [getRequest(target)]))));
}
await within(15_000, openMany(250, 25, () => holdOne('ranges never read', () => rangesNeverRead(port, 16000), () => 'held')));
await within(15_000, openMany(40, 10, () => holdOne('redirects never read', () => redirectNeverRead(port, 1_000_000), () => 'held')));

for (const stream of Object.keys(STREAMS)) for (let i = 0; i < 100; i++) keepStreaming(stream);
for (let i = 0; i < 200; i++) keepOpeningUnfinished('unfinished 960 KB headers', 960 * KB, 5000);
for (const bytes of [...Array(64).fill(983 * KB), 200 * KB, 6 * KB]) keepOpeningUnfinished('budget holders', bytes, 2000);
for (let i = 0; i < 100; i++) {
  keepReopening('bodies never sent', () => sentThenWaiting(bodyNeverSent(port, '/html/', tinyFields(4000), 1e12)), 5000);
}
// Spread over two seconds, so that their lines do not all go out at once.
for (const [floor, count] of [['32 KiB', 10], ['1 KiB', 100]]) {
  for (let i = 0; i < count; i++) {
    pause(Math.random() * 2000).then(() => keepReopening(`field lines (${floor})`, () => alignedLines(floor), 5000));
  }
}

await within(20_000, stalled.grow(stalledCount));
churn = oneByteChurn(port, { loops: 50, kept: 30, everyMs: 100, lastingMs: THREADS_LAST_MS });
await within(10_000, churn.ready);
tricklers = headerTricklers(port, { count: 1000, everyMs: 100, reopensPerSecond: 20, lastingMs: THREADS_LAST_MS });
await within(20_000, tricklers.ready);
await pause(2000);
await fillWithOneByte(fill);
pooled();
console.log(`holding ${Object.values(seen).reduce((sum, { open }) => sum + open, 0)}`);
downloads = slowDownloads(port);
setInterval(() => {}, 1 << 30);
