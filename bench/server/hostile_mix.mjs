// Holds a mix of about 1,000 hostile connections to 127.0.0.1:PORT until it is stopped, for the server
// benchmark's runs under hostile load (see tests/support/hostile-peers.mjs for each kind):
//   300 streams that never end a request: an endless chunk extension, chunk-size line and trailer
//       section, 100 of each, at 128 KB/s each (at most 4 MB each); one that the server ends opens again
//       two seconds later;
//   250 connections held idle after a request with a 960 KB header;
//   250 many-part Range requests (16,000 parts) from peers that never read;
//   200 connections that send 960 KB of a header and never finish it; one that the server refuses opens
//       again five seconds later.
// Prints "holding N" once the held kinds are in place, and on SIGTERM what each kind saw.
import {
  STREAMS, largeRequestThenIdle, rangesNeverRead, unfinishedHeader, streamUntilAnswered, openMany,
} from '../../tests/support/hostile-peers.mjs';

const [port] = process.argv.slice(2).map(Number);
const KB = 1024;
const seen = { streamsEnded: 0, idleAnswered: 0, rangesHeld: 0, headersRefused: 0 };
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

async function keepHeaderUnfinished() {
  while (!stopping) {
    const peer = await unfinishedHeader(port, 960 * KB);
    peers.add(peer);
    await peer.answered;
    peers.delete(peer);
    peer.close();
    seen.headersRefused++;
    await pause(5000);
  }
}

await openMany(250, 10, async () => {
  const peer = await largeRequestThenIdle(port, 960 * KB);
  if (peer.answer.status === 200) seen.idleAnswered++;
  peers.add(peer);
});
await openMany(250, 25, async () => {
  peers.add(await rangesNeverRead(port, 16000));
  seen.rangesHeld++;
});
for (const kind of Object.keys(STREAMS)) for (let i = 0; i < 100; i++) keepStreaming(kind);
for (let i = 0; i < 200; i++) keepHeaderUnfinished();
await pause(2000);
console.log(`holding ${peers.size + 300}`);

process.on('SIGTERM', () => {
  stopping = true;
  console.log(`seen: ${JSON.stringify(seen)}`);
  for (const peer of peers) peer.close();
  process.exit(0);
});
setInterval(() => {}, 1 << 30);
