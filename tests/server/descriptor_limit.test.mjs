// Near its descriptor limit the server makes room for a new peer: it closes the connections that have
// gone longest without a byte from their peer, oldest first, and those in the middle of a request only
// once none of those are left; while there is room it closes nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SERVE_BIN } from '../support/tree.mjs';
import { freePort } from '../support/serve.mjs';
import { startProcess } from '../support/process.mjs';
import { silentPeer, getRequest } from '../support/hostile-peers.mjs';
import { until } from '../support/until.mjs';
import { exchange, request } from './raw_http.mjs';
import { stagedTree } from './staged_tree.mjs';

const LIMIT = 256;
const style = stagedTree().files.get('html/style.css');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Opens a silent connection once the one before it has connected, a few milliseconds later, so that the
// server meets them in this order.
async function nextPeer(port, peers) {
  await pause(3);
  const peer = await silentPeer(port);
  peers.push(peer);
  return peer;
}

// Resolves once `count()` has not changed for half a second: the server's closing has settled.
async function settled(count) {
  let last = -1;
  let since = Date.now();
  await until(() => {
    const now = count();
    if (now !== last) [last, since] = [now, Date.now()];
    return Date.now() - since >= 500;
  }, { what: 'the closing to settle', timeoutMs: 20_000 });
}

test('past the descriptor limit the connections silent longest are closed for a fresh client, not those mid-request', { timeout: 120_000 }, async (t) => {
  const port = await freePort();
  const server = await startProcess('/bin/sh', ['-c', `ulimit -n ${LIMIT} && exec "$0" "$1"`, SERVE_BIN, String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'], ports: [port],
  });
  const midRequest = [];
  // Opened before the silent ones, but heard from (a whole request, its answer read) only later: the first
  // group once, after the first silent ones, the second every 40 connections to the end. Each counts from
  // its last byte: the first is closed among the early silent ones, the second never.
  const idleEarly = [];
  const heardOften = [];
  // Every connection but the mid-request ones, in the order of the last byte the server got from it.
  const byLastByte = [];
  // What each connection had received before it went silent.
  const answered = new Map();
  const closeAll = () => { for (const peer of [...midRequest, ...idleEarly, ...heardOften, ...byLastByte]) peer.close(); };
  const hear = async (group) => {
    for (const peer of group) {
      peer.send(getRequest('/html/types.d.ts'));
      const answer = await Promise.race([peer.answer(answered.get(peer)?.answers ?? 0), peer.ended]);
      assert.equal(answer?.status, 200, 'a connection idle between requests but not the longest is kept');
      answered.set(peer, { answers: (answered.get(peer)?.answers ?? 0) + 1, bytes: peer.received });
      if (byLastByte.includes(peer)) byLastByte.splice(byLastByte.indexOf(peer), 1);
      byLastByte.push(peer);
    }
  };
  try {
    // The oldest connections are in the middle of a request line.
    for (let i = 0; i < 5; i++) (await nextPeer(port, midRequest)).send('GET /html/sty');
    for (let i = 0; i < 5; i++) await nextPeer(port, idleEarly);
    for (let i = 0; i < 5; i++) await nextPeer(port, heardOften);
    for (let i = 0; i < LIMIT + 100; i++) {
      if (i === 20) await hear(idleEarly);
      if (i % 40 === 0) await hear(heardOften);
      await nextPeer(port, byLastByte);
    }

    const { answers } = await exchange(port, `GET /html/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`, { count: 1, timeoutMs: 10_000 });
    assert.equal(answers[0].status, 200);
    assert.deepEqual(answers[0].body, style);

    await settled(() => byLastByte.filter((p) => p.endedByServer).length);
    const closed = byLastByte.filter((p) => p.endedByServer);
    t.diagnostic(`${closed.length} of ${byLastByte.length} closed`);
    assert.ok(idleEarly.every((p) => p.endedByServer), 'the closing reached past those that went idle first');
    assert.ok(byLastByte.slice(0, closed.length).every((p) => p.endedByServer), 'the closed ones are the oldest by their last byte');
    assert.ok(!byLastByte.at(-1).endedByServer, 'silent connections remain');
    assert.ok(closed.every((p) => p.received === (answered.get(p)?.bytes ?? 0)), 'closed without a byte more');
    assert.ok(heardOften.every((p) => !p.endedByServer), 'those heard from lately kept, though opened early');
    assert.ok(midRequest.every((p) => !p.endedByServer), 'no connection mid-request closed');

    closeAll();
    const again = await request(port, 'GET', '/html/style.css');
    assert.equal(again.status, 200);
    assert.deepEqual(again.body, style);
    assert.equal(server.proc.exitCode, null, 'still running');
  } finally {
    closeAll();
    await server.stop();
  }
});
