// What hostile peers can make the server hold, over real sockets. Each row feeds one kind of traffic and
// reads the server's resident size from /proc before it and, once the server has read and handled all
// the traffic, while its connections are held: the growth must stay within the row's bound (far below
// what the traffic offers), and the server must go on serving, a fresh client getting a file byte-exact
// while the row's connections are open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/serve.mjs';
import {
  streamUntilAnswered, largeRequestThenIdle, rangesNeverRead, unfinishedHeader, paddingFields, openMany,
  requestsThenIdle, redirectNeverRead, bodyNeverSent, tinyFields, getRequest as get,
} from '../support/hostile-peers.mjs';
import { residentBytes, tcpSocketsOn, threadsAsleep } from '../support/procfs.mjs';
import { exchange, request } from './raw_http.mjs';
import { stagedTree } from './staged_tree.mjs';
import { until } from '../support/until.mjs';

const KB = 1024;
const MB = 1024 * KB;
const tree = stagedTree();
const vue = tree.files.get('html/libs/vue.esm-browser.js');
const style = tree.files.get('html/style.css');
const statuses = (peers) => new Set(peers.map((p) => p.answer?.status));

// Waits up to `ms` for `promise`; false if it has not settled by then.
const within = (ms, promise) => Promise.race([promise.then(() => true), new Promise((r) => setTimeout(r, ms, false))]);

// A request with a header near the limit, on a connection of its own, while the row's peers are held:
// what they hold leaves it room in the budget.
async function largeRequestServed(port) {
  const { answers } = await exchange(port, `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${paddingFields(900 * KB)}\r\n`, { count: 1, timeoutMs: 10_000 });
  assert.equal(answers[0]?.status, 200, 'a fresh request with a 900 KB header');
  assert.deepEqual(answers[0].body, style);
}

// Peers whose requests go beyond what the server takes: each is refused with 431 and ended.
async function refusedAndEnded(peers) {
  assert.ok(await within(5000, Promise.all(peers.map((p) => p.ended))), 'every connection ended');
  assert.deepEqual(statuses(peers), new Set([431]));
}

const streamRow = (kind, status) => ({
  what: `an endless ${kind} (32 MB offered)`,
  bound: 4 * MB,
  open: async (port) => [await streamUntilAnswered(port, kind)],
  check: ([peer]) => {
    assert.equal(peer.answer?.status, status, `answered after ${peer.sent} bytes`);
    assert.equal(peer.answer.headers.connection, 'close');
    assert.ok(peer.ended, 'the server ends the connection');
    // The limit is 1 MiB; what else went out was on its way through the sockets when the answer came.
    assert.ok(peer.sent <= 8 * MB, `${peer.sent} bytes taken before the answer`);
  },
});

const rows = [
  streamRow('chunk extension', 400),
  streamRow('chunk-size line', 400),
  streamRow('trailer section', 431),
  {
    what: '300 connections held idle after a request with a 960 KB header',
    bound: 12 * MB,
    open: (port) => openMany(300, 10, () => largeRequestThenIdle(port, 960 * KB)),
    check: (peers) => assert.deepEqual(new Set(peers.map((p) => p.answer.status)), new Set([200])),
  },
  {
    what: '400 peers that ask for 16,000 ranges each and never read',
    bound: 32 * MB,
    open: (port) => openMany(400, 50, () => rangesNeverRead(port, 16000)),
    check: async (peers) => {
      // The answer held back is whole once read: every part, and exactly its length.
      const answer = await peers[0].readAll();
      assert.equal(answer.status, 206);
      const boundary = answer.headers['content-type'].split('boundary=')[1];
      assert.equal(answer.body.toString('latin1').split(`--${boundary}\r\nContent-Range: bytes 0-0/${vue.length}\r\n`).length - 1, 16000);
      assert.ok(answer.body.toString('latin1').endsWith(`\r\n--${boundary}--\r\n`));
    },
  },
  {
    what: '400 connections that each send 960 KB of a header and never finish it',
    bound: 80 * MB,
    open: (port) => openMany(400, 50, () => unfinishedHeader(port, 960 * KB)),
    check: async (peers) => {
      // The budget holds about 64 of them; those beyond it are refused with 431 and let go.
      const refused = peers.filter((p) => p.answer);
      assert.ok(refused.length >= 300, `${refused.length} refused`);
      assert.deepEqual(new Set(refused.map((p) => p.answer.status)), new Set([431]));
    },
  },
  {
    what: '100 connections held idle after a 404 for a 1 MB path and then a 301 for a 1 MB query',
    bound: 8 * MB,
    open: (port) => openMany(100, 10, () => requestsThenIdle(port, [
      get(`/html/${'a'.repeat(1_000_000)}`), get(`/html?${'q'.repeat(1_000_000)}`),
    ])),
    check: (peers) => {
      for (const peer of peers) assert.deepEqual(peer.answers.map((a) => a.status), [404, 301]);
      assert.equal(peers[0].answers[1].headers.location, `/html/?${'q'.repeat(1_000_000)}`);
    },
  },
  {
    what: '2,000 connections held idle after a request with a 15 KB header',
    bound: 12 * MB,
    open: (port) => openMany(2000, 50, () => largeRequestThenIdle(port, 15 * KB)),
    check: (peers) => assert.deepEqual(statuses(peers), new Set([200])),
  },
  {
    what: '40 peers that never read the 301 of a query of 1,000,000 quotes (5 MB of page each)',
    bound: 96 * MB,
    open: (port) => openMany(40, 10, () => redirectNeverRead(port, 1_000_000)),
    check: async (peers) => {
      // The budget holds a few of these answers; those beyond it are refused and ended.
      const answers = await Promise.all(peers.map((p) => p.readAll()));
      const location = `/html/?${'"'.repeat(1_000_000)}`;
      for (const answer of answers) {
        if (answer?.status === 301) {
          assert.equal(answer.headers.location, location);
          assert.equal(answer.body.toString('latin1'), `<a href="${location.replaceAll('"', '&#34;')}">Moved Permanently</a>.\n\n`);
        } else {
          assert.equal(answer?.status, 431, 'answered whole, or refused');
        }
      }
    },
  },
  {
    what: '500 peers whose POST with 4,000 tiny header fields is followed by no body',
    bound: 16 * MB,
    open: (port) => openMany(500, 50, () => bodyNeverSent(port, '/html/', tinyFields(4000), 1e12)),
    check: refusedAndEnded,
  },
  {
    what: '10 peers whose POST with 1 MiB of tiny header fields is followed by no body',
    bound: 16 * MB,
    // The whole header just inside the 1 MiB limit.
    open: (port) => openMany(10, 10, () => bodyNeverSent(port, '/html/', tinyFields((MB - 256) / 4), 1e12)),
    check: refusedAndEnded,
  },
  {
    what: '70 connections that read their 431 for 1.1 MB of header fields and stay open',
    bound: 8 * MB,
    open: (port) => openMany(70, 10, async () => {
      const peer = await unfinishedHeader(port, 1100 * KB);
      await within(5000, peer.answered);
      return peer;
    }),
    check: async (peers, port) => {
      await largeRequestServed(port);
      assert.deepEqual(statuses(peers), new Set([431]));
    },
  },
  {
    what: '70 POSTs with a whole 960 KB header whose body never comes',
    bound: 8 * MB,
    open: (port) => openMany(70, 10, () => bodyNeverSent(port, '/html/style.css', paddingFields(960 * KB), 1e9)),
    check: async (peers, port) => {
      await largeRequestServed(port);
      // Their answers wait for the bodies.
      assert.deepEqual(statuses(peers), new Set([undefined]));
    },
  },
];

// Each row on a server of its own, so that no row finds memory that another left for reuse.
for (const { what, bound, open, check } of rows) {
  // A server that stops reading without answering must fail the row, not hang it.
  test(`${what}: the server grows by at most ${bound / MB} MB and serves throughout`, { timeout: 120_000 }, async (t) => {
    const server = await startServer();
    const peers = [];
    try {
      const before = residentBytes(server.pid);
      peers.push(...await open(server.port));
      // Read to the last byte is not yet handled: the threads must also have gone to sleep and stayed.
      let asleep = null;
      await until(() => {
        const before = asleep;
        asleep = threadsAsleep(server.pid);
        return tcpSocketsOn(server.port).every(({ listening, unread }) => listening || unread === 0) &&
          asleep !== null && asleep === before;
      }, { what: 'the server to read and handle what the peers sent', timeoutMs: 10_000 });
      const grown = residentBytes(server.pid) - before;
      t.diagnostic(`grew ${(grown / MB).toFixed(1)} MB`);
      const held = await request(server.port, 'GET', '/html/libs/vue.esm-browser.js');
      assert.equal(held.status, 200);
      assert.deepEqual(held.body, vue);
      await check(peers, server.port);
      assert.ok(grown <= bound, `grew ${(grown / MB).toFixed(1)} MB`);

      // What the row's connections drew from the budget comes back as the server sees them end: then
      // requests with headers near the limit are served again, on a kept connection.
      for (const peer of peers.splice(0)) peer.close();
      const large = `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${paddingFields(1000 * KB)}\r\n`;
      const answers = await until(async () => {
        const { answers } = await exchange(server.port, large + large + get('/html/style.css'), { count: 3 });
        return answers.length === 3 && answers.every((a) => a.status === 200) && answers;
      }, { what: 'three answers 200 on one connection', timeoutMs: 5000 });
      for (const answer of answers) assert.deepEqual(answer.body, style);
      assert.doesNotMatch(server.output(), /Recovery|terminate/);
    } finally {
      for (const peer of peers) peer.close();
      await server.close();
    }
  });
}
