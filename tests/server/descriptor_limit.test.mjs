// Near its descriptor limit the server makes room for a new peer, and while there is room it closes
// nothing. It closes first the connections waiting for a request or draining, then unfinished requests
// (a header or a body still coming), then those writing an answer, last those in use (not yet read once,
// or among the quarter that made progress last); within each, those longest without progress (a byte
// from the peer, or a byte of the answer taken; of a request, its first byte) first. So neither peers
// that never read their answers, nor a churn of new connections, nor peers that trickle a header or a
// body keep a fresh client out or cut a download that moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { SERVE_BIN } from '../support/tree.mjs';
import { freePort } from '../support/serve.mjs';
import { startProcess } from '../support/process.mjs';
import { silentPeer, getRequest } from '../support/hostile-peers.mjs';
import { heldPeers } from '../support/held-peers.mjs';
import { headerTricklers } from '../support/header-tricklers.mjs';
import { oneByteChurn } from '../support/one-byte-churn.mjs';
import { tcpSocketsOn } from '../support/procfs.mjs';
import { until } from '../support/until.mjs';
import { exchange, parseAnswers, request } from '../support/raw-http.mjs';
import { stagedTree } from './staged_tree.mjs';

const LIMIT = 256;
const KB = 1024;
const { files } = stagedTree();
const style = files.get('html/style.css');
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Our server under a descriptor limit of LIMIT; `room` is the connections it has room for before it
// closes any: the limit less the descriptors open at start, less a reserve of an eighth of what is left
// (at most 32); `batch` how many it closes at a time.
async function limitedServer() {
  const port = await freePort();
  const server = await startProcess('/bin/sh', ['-c', `ulimit -n ${LIMIT} && exec "$0" "$1"`, SERVE_BIN, String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'], ports: [port],
  });
  // The probe that saw the port open may not have gone yet.
  const descriptors = () => readdirSync(`/proc/${server.proc.pid}/fd`).length;
  await settled(descriptors);
  const spare = LIMIT - descriptors();
  const room = spare - Math.min(32, Math.floor(spare / 8));
  return { port, server, room, batch: Math.min(64, Math.max(1, Math.floor(room / 32))) };
}

// A fresh client's GET of /html/style.css on a connection of its own: its answer (undefined where the
// server closed the connection without one); fails where neither came within `ms`.
async function freshAnswer(port, ms) {
  const { answers } = await exchange(port, 'GET /html/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n', { count: 1, timeoutMs: ms });
  return answers[0];
}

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
  const { port, server } = await limitedServer();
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

    const fresh = await freshAnswer(port, 10_000);
    assert.equal(fresh.status, 200);
    assert.deepEqual(fresh.body, style);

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

// Twenty GETs of vue.esm-browser.js, more than the server's first read of 1 KiB: those it has not read
// stay in its socket, so that its closing resets the connection, the one end that a peer which never reads
// hears of.
const stalledRequests = `GET /html/libs/vue.esm-browser.js HTTP/1.1\r\nHost: x\r\nUser-Agent: ${'s'.repeat(150)}\r\n\r\n`;
const DOWNLOADS = 10;

test('past the descriptor limit writers whose peers never read are closed for fresh clients, and a download that moves is kept', { timeout: 120_000 }, async (t) => {
  const { port, server, room, batch } = await limitedServer();
  const get = getRequest('/html/libs/vue.esm-browser.js');
  // What the download receives in all: the answers' heads are alike (the date is of fixed length).
  const { raw } = await exchange(port, get, { count: 1, timeoutMs: 10_000 });
  const whole = DOWNLOADS * raw.length;
  // Writers whose peers never read: a first lot that the server has room for, and once they have gone a
  // while without progress, as many again, which pass the limit. The second lot comes a connection every
  // 5 ms, so that each is writing before the next comes, as a stream of such peers would be.
  const lot = room - 2 * batch;
  const stalled = [];
  let moving;
  try {
    // A download read at 250 KB/s: about 20 s for its ten answers, under way for the whole test even on a
    // loaded machine.
    moving = await heldPeers(port, 1, get, { readRate: 250 * KB, repeat: DOWNLOADS });
    // The server's connections with an answer that their peer does not take, or takes slowly.
    const writers = () => tcpSocketsOn(port).filter(({ listening, unacked }) => !listening && unacked > 0).length;
    stalled.push(await heldPeers(port, lot, stalledRequests, { repeat: 20 }));
    await until(() => writers() === lot + 1, { what: () => `${lot + 1} writers; ${writers()}` });
    await pause(1000);
    stalled.push(await heldPeers(port, lot, stalledRequests, { repeat: 20, connectEvery: 5 }));
    // The server has taken what it will.
    await settled(writers);
    t.diagnostic(`room ${room}, ${writers()} of the server's connections write to a peer that reads nothing or little`);
    assert.ok(writers() >= room - 2 * batch, `${writers()} writers near the room of ${room}`);

    for (let i = 0; i < 3; i++) {
      const answer = await freshAnswer(port, 10_000);
      assert.equal(answer?.status, 200, `fresh client ${i + 1} answered within 10 s`);
      assert.deepEqual(answer.body, style);
    }
    const download = (await moving.report()).received[0];
    t.diagnostic(`the download had ${download} of ${whole} bytes when the fresh clients were answered`);
    assert.ok(download < whole, 'the download still under way');
    const closedByServer = (await Promise.all(stalled.map((peers) => peers.report()))).map((report) => report.closedByServer);
    t.diagnostic(`of the ${2 * lot} stalled writers the server closed ${closedByServer.join(' and ')}`);
    assert.ok(closedByServer[0] > 0, 'stalled writers closed');

    await Promise.all(stalled.splice(0).map((peers) => peers.close()));
    const done = await until(async () => {
      const report = await moving.report();
      return (report.received[0] >= whole || report.open === 0) && report;
    }, { what: 'the download to end', timeoutMs: 60_000 });
    assert.deepEqual(done, { open: 1, closedByServer: 0, received: [whole] }, 'the download kept open and whole');
  } finally {
    await Promise.all(stalled.map((peers) => peers.close()));
    await moving?.close();
    await server.stop();
  }
});

test('under a churn of connections that each send one byte, past the descriptor limit many times over, fresh clients are answered', { timeout: 120_000 }, async (t) => {
  const { port, server, room } = await limitedServer();
  // Each loop keeps its last `kept` connections open: together twice the room, and each new one makes the
  // server close others.
  const loops = 20;
  const FRESH = 150;
  const churn = oneByteChurn(port, { loops, kept: Math.ceil((2 * room) / loops), everyMs: 5, lastingMs: 100_000 });
  try {
    await until(() => churn.seen().opened > 2 * LIMIT, { what: 'the churn to pass the limit' });
    // A fresh client every 70 ms, each given 5 s for its whole answer.
    const answers = [];
    for (let i = 0; i < FRESH; i++) {
      answers.push(freshAnswer(port, 5000).catch(() => undefined));
      await pause(70);
    }
    const served = (await Promise.all(answers)).filter((a) => a?.status === 200 && a.body.equals(style)).length;
    const { opened, 'closed by the server': closedByServer } = churn.seen();
    t.diagnostic(`${served} of ${FRESH} fresh clients answered (${((100 * served) / FRESH).toFixed(0)} %); the churn opened ${opened} connections, the server closed ${closedByServer}`);
    assert.ok(closedByServer > 2 * LIMIT, 'the churn made the server close connections, past the limit many times over');
    assert.ok(served >= 0.95 * FRESH, `${served} of ${FRESH} fresh clients answered`);
  } finally {
    await churn.stop();
    await server.stop();
  }
});

// A download through a 16 KB receive window at 40 KB/s: its answer stays with the server, which makes
// progress only each time the peer's reading has freed a part of the socket's send buffer, a good part of
// a second apart. Beside it more unfinished requests than there is room for, each closed one opening
// again (at most 20 a second), so that the server keeps closing some: headers, or bodies after a whole
// header, that get a byte every 100 ms (were those bytes progress, far more often than the download's),
// and as the control headers that stay silent.
const vue = files.get('html/libs/vue.esm-browser.js');
const DOWNLOAD_RATE = 40 * KB;
const longBodyComing = 'POST /html/style.css HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n';
for (const { requests, everyMs, opening } of [
  { requests: 'unfinished headers that get a byte every 100 ms', everyMs: 100 },
  { requests: 'unfinished bodies that get a byte every 100 ms', everyMs: 100, opening: longBodyComing },
  { requests: 'silent unfinished headers', everyMs: 0 },
]) {
  test(`past the descriptor limit, beside ${requests}, each opened again when closed, a slow download is kept whole and a fresh client answered`, { timeout: 120_000 }, async (t) => {
    const { port, server, room } = await limitedServer();
    const tricklers = headerTricklers(port, { count: room + 40, everyMs, opening, reopensPerSecond: 20, lastingMs: 100_000 });
    let download;
    try {
      await until(() => tricklers.seen()['closed by the server'] > 0, { what: () => `the requests to pass the room of ${room}: ${JSON.stringify(tricklers.seen())}` });
      download = await heldPeers(port, 1, `GET /html/libs/vue.esm-browser.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`, {
        receiveBuffer: 16 * KB, readRate: DOWNLOAD_RATE, keepReceived: true,
      });
      const closedBefore = tricklers.seen()['closed by the server'];

      const fresh = await freshAnswer(port, 10_000);
      assert.equal(fresh?.status, 200, 'a fresh client answered within 10 s');
      assert.deepEqual(fresh.body, style);
      const underWay = (await download.report()).received[0];
      t.diagnostic(`the download had received ${underWay} bytes when the fresh client was answered`);

      // Its end, whole or cut: at 40 KB/s about 12 s.
      const done = await until(async () => {
        const report = await download.report();
        return report.open === 0 && report;
      }, { what: 'the download to end', timeoutMs: 60_000 });
      const closedDuring = tricklers.seen()['closed by the server'] - closedBefore;
      const { answers, rest } = parseAnswers(download.received(0), []);
      t.diagnostic(`the download ended with ${done.received[0]} bytes; meanwhile the server closed ${closedDuring} of the requests`);
      assert.ok(closedDuring > 0, 'the requests kept the server closing connections during the download');
      assert.equal(answers[0]?.status, 200, `the download's answer came whole (${done.received[0]} bytes)`);
      assert.ok(answers[0].body.equals(vue), 'the download byte-exact');
      assert.equal(rest.length, 0, 'nothing after the answer');
    } finally {
      await download?.close();
      await tricklers.stop();
      await server.stop();
    }
  });
}
