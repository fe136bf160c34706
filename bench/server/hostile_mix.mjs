// Holds a mix of hostile connections to 127.0.0.1:PORT until it is stopped, for the server benchmark's
// runs under hostile load (see tests/support/hostile-peers.mjs for each kind):
//   300 streams that never end a request: an endless chunk extension, chunk-size line and trailer
//       section, 100 of each, at 128 KB/s each (at most 4 MB each); one that the server ends opens again
//       two seconds later;
//   250 connections held idle after a request with a 960 KB header;
//   100 connections held idle after the 404 of a 1 MB path, and 100 after the 301 of a 1 MB query;
//   250 many-part Range requests (16,000 parts) from peers that never read;
//    40 redirects of a query of 1,000,000 quotes (5 MB of page each) from peers that never read;
//   200 connections that send 960 KB of a header and never finish it; one that the server refuses opens
//       again five seconds later;
//   100 POSTs with 4,000 tiny header fields whose body never comes; one that the server refuses opens
//       again five seconds later;
//   then up to SILENT connections that never send a byte, opened until the server starts closing them
//       (or stops taking them); one that the server closes opens again a second later.
// Prints "holding N" once the held kinds are in place, and on SIGTERM what each kind saw.
import {
  STREAMS, largeRequestThenIdle, rangesNeverRead, unfinishedHeader, streamUntilAnswered, openMany,
  requestsThenIdle, redirectNeverRead, bodyNeverSent, tinyFields, silentPeer, getRequest,
} from '../../tests/support/hostile-peers.mjs';

const [port, silentCap = 0] = process.argv.slice(2).map(Number);
const KB = 1024;
const seen = {
  streamsEnded: 0, idleAnswered: 0, longTargetsAnswered: 0, rangesHeld: 0, redirectsHeld: 0, headersRefused: 0,
  bodiesRefused: 0, silentOpened: 0, silentClosedByServer: 0, silentReopened: 0,
};
const peers = new Set();
let stopping = false;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function keepStreaming(kind) {
  while (!stopping) {
    const peer = await streamUntilAnswered(port, kind, { offered: 4096 * KB, bytesPerSecond: 128 * KB });
    peer.close();
    if (peer.answer) seen.streamsEnded++;
    await pause(2000);
  }
}

// Keeps one peer of `open` held, opening it again five seconds after the server has refused it.
async function keepOpeningAfterRefusal(open, counter) {
  while (!stopping) {
    const peer = await open();
    peers.add(peer);
    await peer.answered;
    peers.delete(peer);
    peer.close();
    seen[counter]++;
    await pause(5000);
  }
}

// One silent connection, opened again a second after the server closes it; resolves once it is open.
async function silentHeld(again = false) {
  const peer = await silentPeer(port);
  seen[again ? 'silentReopened' : 'silentOpened']++;
  peers.add(peer);
  peer.ended.then(async () => {
    peers.delete(peer);
    if (stopping || !peer.endedByServer) return;
    seen.silentClosedByServer++;
    await pause(1000);
    if (!stopping) silentHeld(true).catch(() => {});
  });
  return peer;
}

// Silent connections, 100 at a time, until the server has closed one of them, a batch takes longer
// than ten seconds to connect (the server takes no more, and its backlog is full), or there are
// `silentCap`.
async function fillWithSilent() {
  while (seen.silentOpened < silentCap && !seen.silentClosedByServer) {
    const batch = Array.from({ length: Math.min(100, silentCap - seen.silentOpened) }, () => silentHeld().catch(() => {}));
    if (!await Promise.race([Promise.all(batch).then(() => true), pause(10_000).then(() => false)])) return;
  }
}

await openMany(250, 10, async () => {
  const peer = await largeRequestThenIdle(port, 960 * KB);
  if (peer.answer.status === 200) seen.idleAnswered++;
  peers.add(peer);
});
for (const target of [`/html/${'a'.repeat(1_000_000)}`, `/html?${'q'.repeat(1_000_000)}`]) {
  await openMany(100, 10, async () => {
    const peer = await requestsThenIdle(port, [getRequest(target)]);
    seen.longTargetsAnswered++;
    peers.add(peer);
  });
}
await openMany(250, 25, async () => {
  peers.add(await rangesNeverRead(port, 16000));
  seen.rangesHeld++;
});
await openMany(40, 10, async () => {
  peers.add(await redirectNeverRead(port, 1_000_000));
  seen.redirectsHeld++;
});
for (const kind of Object.keys(STREAMS)) for (let i = 0; i < 100; i++) keepStreaming(kind);
for (let i = 0; i < 200; i++) keepOpeningAfterRefusal(() => unfinishedHeader(port, 960 * KB), 'headersRefused');
for (let i = 0; i < 100; i++) {
  keepOpeningAfterRefusal(() => bodyNeverSent(port, '/html/', tinyFields(4000), 1e12), 'bodiesRefused');
}
await pause(2000);
await fillWithSilent();
console.log(`holding ${peers.size + 300}`);

process.on('SIGTERM', () => {
  stopping = true;
  console.log(`seen: ${JSON.stringify(seen)}`);
  for (const peer of peers) peer.close();
  process.exit(0);
});
setInterval(() => {}, 1 << 30);
