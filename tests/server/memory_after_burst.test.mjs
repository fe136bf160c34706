// After a burst of peers has gone, the server gives their memory back: a burst of connections, each
// holding an unfinished header that fits in its own allowance (so that none draws on the shared budget),
// grows the server, and once they have all closed it gives back most of that growth. Not all: the
// socket library keeps each connection's entry in its reactor for the next, and those entries, a few
// hundred bytes each, hold pages that their neighbours' blocks have left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/serve.mjs';
import { openMany, unfinishedHeader } from '../support/hostile-peers.mjs';
import { residentBytes, tcpSocketsOn } from '../support/procfs.mjs';
import { request } from '../support/raw-http.mjs';
import { until } from '../support/until.mjs';

const KB = 1024;
const MB = 1024 * KB;
const PEERS = 6000;
// Of what the burst grew the server by, the part it may keep.
const KEPT = 0.6;

test(`after ${PEERS} connections with 3.5 KB of unfinished header close, the server gives back at least ${Math.round((1 - KEPT) * 100)}% of what they grew it by`, { timeout: 120_000 }, async (t) => {
  const server = await startServer();
  const peers = [];
  try {
    assert.equal((await request(server.port, 'GET', '/html/style.css')).status, 200);
    const resting = residentBytes(server.pid);
    peers.push(...await openMany(PEERS, 100, () => unfinishedHeader(server.port, 3.5 * KB)));
    // Every header read: nothing unread on the server's sockets.
    await until(() => tcpSocketsOn(server.port).filter(({ listening }) => !listening).every(({ unread }) => unread === 0),
      { what: 'the server to read every header', timeoutMs: 20_000 });
    const grown = residentBytes(server.pid) - resting;
    t.diagnostic(`grew ${(grown / MB).toFixed(1)} MB during the burst`);
    assert.ok(grown > 16 * MB, `the burst grew the server by ${(grown / MB).toFixed(1)} MB only`);
    assert.ok(peers.every((p) => !p.endedByServer), 'the server held every connection');

    await Promise.all(peers.splice(0).map((peer) => peer.close()));
    // (A socket of no process, inode 0, is one the system keeps after a close.)
    await until(() => tcpSocketsOn(server.port).every(({ listening, inode }) => listening || inode === '0'),
      { what: 'the server to close every connection', timeoutMs: 20_000 });
    const after = await until(() => {
      const now = residentBytes(server.pid);
      return now - resting <= KEPT * grown && now;
    }, { what: () => `the server to give back what the burst took (resting ${(resting / MB).toFixed(1)} MB, grown by ${(grown / MB).toFixed(1)} MB, now ${(residentBytes(server.pid) / MB).toFixed(1)} MB)`, timeoutMs: 10_000 });
    t.diagnostic(`${((after - resting) / MB).toFixed(1)} MB above its resting size once they closed`);
    assert.equal((await request(server.port, 'GET', '/html/style.css')).status, 200);
  } finally {
    await Promise.all(peers.map((peer) => peer.close()));
    await server.close();
  }
});
