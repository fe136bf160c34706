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
  requestsThenIdle, redirectNeverRead, bodyNeverSent, tinyFields, alignedHeaders, manyRanges, getRequest as get,
} from '../support/hostile-peers.mjs';
import { heldPeers } from '../support/held-peers.mjs';
import { residentBytes, tcpSocketsOn, threadsAsleep } from '../support/procfs.mjs';
import { exchange, request } from '../support/raw-http.mjs';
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

// Resolves once the server has read to the last byte all that its peers sent and has handled it: nothing
// unread on its sockets, and its threads asleep and still asleep (with no context switch) at the next look.
async function handledAll(server) {
  let asleep = null;
  await until(() => {
    const before = asleep;
    asleep = threadsAsleep(server.pid);
    return tcpSocketsOn(server.port).every(({ listening, unread }) => listening || unread === 0) &&
      asleep !== null && asleep === before;
  }, { what: 'the server to read and handle what the peers sent', timeoutMs: 10_000 });
}

// Aligned headers (see alignedHeaders) past the 1 MiB limit: each is refused with 431 once the bytes it
// sent have passed the limit (by the next read or two), and ended.
function refusedAtTheLimit(peers, floor) {
  const refused = peers.filter((p) => p.answer?.status === 431 && p.endedByServer);
  assert.equal(refused.length, peers.length, `${refused.length} of ${peers.length} refused with 431 and ended; answers: ${[...statuses(peers)].map(String).join(', ')}`);
  for (const { sentWhenAnswered } of peers) {
    assert.ok(sentWhenAnswered > MB && sentWhenAnswered <= MB + 2 * floor, `refused after ${sentWhenAnswered} bytes of header`);
  }
}

// A fresh connection's one request, answered within 10 s.
async function freshAnswer(port, target, fields = '') {
  const { answers } = await exchange(port, `GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n${fields}\r\n`, { count: 1, timeoutMs: 10_000 });
  return answers[0];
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
    // Held peers, so that the server's side of each connection takes only about 100 KiB of the 1.9 MB
    // answer whatever the kernel has free, and the server holds each answer: the Range text (64 KB, in a
    // mapping of 68 KiB), the part heads of a batch (16 KiB) and its lists, about 88 KiB in all, 34 MiB
    // for the 400.
    what: '400 peers that ask for 16,000 ranges each and never read',
    bound: 42 * MB,
    open: async (port) => {
      const held = await heldPeers(port, 400, `GET /html/libs/vue.esm-browser.js HTTP/1.1\r\nHost: x\r\nRange: ${manyRanges(16000)}\r\n\r\n`);
      return [await rangesNeverRead(port, 16000), held];
    },
    check: async ([peer, held]) => {
      assert.deepEqual(await held.report().then(({ open, closedByServer }) => ({ open, closedByServer })), { open: 400, closedByServer: 0 });
      // The answer held back is whole once read: every part, and exactly its length.
      const answer = await peer.readAll();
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
      // The budget holds about 64 of them; the server ends those beyond it (the older ones, to let the
      // newer in), without an answer or with 503, and holds the rest.
      const ended = peers.filter((p) => p.endedByServer);
      assert.ok(ended.length >= 300, `${ended.length} ended`);
      assert.deepEqual(new Set([...statuses(ended)].filter((s) => s !== undefined && s !== 431 && s !== 503)), new Set());
      assert.deepEqual(statuses(peers.filter((p) => !p.endedByServer)), new Set([undefined]), 'the others held, unanswered');
    },
  },
  // Headers whose field lines meet the server's reads so that each ends one byte into the next line (see
  // alignedHeaders): the parser takes their lines in as they come, so that the header's own bytes never
  // pile up in the read buffer.
  {
    what: 'a finished 3.2 MB header read in 32 KiB, each read ending one byte into a field line',
    bound: 4 * MB,
    open: (port, handled) => alignedHeaders(port, 1, { floor: 32 * KB, lines: 98, finished: true, handled }),
    check: (peers) => refusedAtTheLimit(peers, 32 * KB),
  },
  {
    // Each holds up to its 1 MiB limit and its 32 KiB buffer until refused: 50 MiB for the 48, inside the
    // budget, so that the limit and not the budget ends each.
    what: '48 connections that send such 3.2 MB headers and never finish them',
    bound: 64 * MB,
    open: (port, handled) => alignedHeaders(port, 48, { floor: 32 * KB, lines: 98, handled }),
    check: (peers) => refusedAtTheLimit(peers, 32 * KB),
  },
  {
    // What the server holds: the budget (64 MiB), each connection's own 4 KiB (4 MiB), what it keeps of
    // each connection beside them (about 2.6 KiB, 2.6 MiB in all) and the allocator's few percent on the
    // fields.
    what: '1,000 connections that send 99 field lines of 1,023 bytes, each read of 1 KiB ending one byte into a line',
    bound: 80 * MB,
    open: (port, handled) => alignedHeaders(port, 1000, { floor: KB, lines: 99, handled }),
    check: (peers) => {
      // 100 fields in 101 KB is within every limit of a header, so none is refused with 431. What they
      // offer (101 MB) is not: each draws at least 98 KB on the budget beyond its own 4 KiB, so at most 683
      // fit in it, and the server ends the others, without an answer or with 503.
      const ended = peers.filter((p) => p.endedByServer);
      assert.ok(ended.length >= 300, `${ended.length} of 1,000 ended by the server`);
      assert.deepEqual(new Set([...statuses(ended)].filter((s) => s !== undefined && s !== 503)), new Set());
      const held = peers.filter((p) => !p.endedByServer);
      assert.deepEqual(statuses(held), new Set([undefined]), 'the others held, unanswered');
      assert.ok(held.every((p) => p.sent === KB + 98 * (KB - 1)), 'each of them has sent its whole header');
    },
  },
  {
    // What is left of the budget after 64 read buffers of 1 MiB (each 4 KiB of its own and the rest drawn)
    // is 256 KiB: a buffer of 256 KiB and one of 8 KiB take about that, the last of them maybe in place of
    // the oldest. A fresh request that needs a little of the budget (a buffer past 4 KiB, a many-part
    // answer's heads, a long redirect) gets it from the oldest.
    what: '64 unfinished headers of 983 KB and two smaller ones that hold the whole budget',
    bound: 80 * MB,
    open: async (port) => [
      ...await openMany(64, 8, () => unfinishedHeader(port, 983 * KB)),
      await unfinishedHeader(port, 200 * KB),
      await unfinishedHeader(port, 6 * KB),
    ],
    check: async (peers, port) => {
      const held = peers.filter((p) => !p.answer && !p.endedByServer).length;
      assert.ok(held >= peers.length - 2, `${held} headers held, unanswered: the budget is full`);
      const cookie = await freshAnswer(port, '/html/style.css', `Cookie: session=${'c'.repeat(6 * KB)}\r\n`);
      const ranges = await freshAnswer(port, '/html/style.css', 'Range: bytes=0-9,20-29\r\n');
      const query = 'q'.repeat(2 * KB);
      const redirect = await freshAnswer(port, `/html?${query}`);
      assert.deepEqual([cookie?.status, ranges?.status, redirect?.status], [200, 206, 301], 'a 6 KB Cookie, two ranges, a 2 KB query');
      assert.deepEqual(cookie.body, style);
      const boundary = /^multipart\/byteranges; boundary=(.+)$/.exec(ranges.headers['content-type'])?.[1];
      const part = (first, last) => `--${boundary}\r\nContent-Range: bytes ${first}-${last}/${style.length}\r\n` +
        `Content-Type: text/css; charset=utf-8\r\n\r\n${style.toString('latin1', first, last + 1)}\r\n`;
      assert.equal(ranges.body.toString('latin1'), `${part(0, 9)}${part(20, 29)}--${boundary}--\r\n`);
      assert.equal(redirect.headers.location, `/html/?${query}`);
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
      // The budget holds a few of these answers; for each one beyond it, the answer whose peer has taken
      // nothing for longest is cut short and its connection ended (or, with nothing left to end, the
      // request is refused for the server's shortage).
      const answers = await Promise.all(peers.map((p) => p.readAll()));
      const location = `/html/?${'"'.repeat(1_000_000)}`;
      assert.ok(answers.some((answer) => answer?.status === 301), 'some answered whole');
      for (const answer of answers) {
        if (answer?.status === 301) {
          assert.equal(answer.headers.location, location);
          assert.equal(answer.body.toString('latin1'), `<a href="${location.replaceAll('"', '&#34;')}">Moved Permanently</a>.\n\n`);
        } else {
          assert.ok(answer === undefined || answer.status === 503, 'answered whole, cut short, or refused with 503');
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
  test(`${what}: the server grows by at most ${bound / MB} MB and serves throughout`, { timeout: 300_000 }, async (t) => {
    const server = await startServer();
    const peers = [];
    try {
      const before = residentBytes(server.pid);
      peers.push(...await open(server.port, () => handledAll(server)));
      await handledAll(server);
      const grown = residentBytes(server.pid) - before;
      t.diagnostic(`grew ${(grown / MB).toFixed(1)} MB`);
      const held = await request(server.port, 'GET', '/html/libs/vue.esm-browser.js');
      assert.equal(held.status, 200);
      assert.deepEqual(held.body, vue);
      await check(peers, server.port);
      assert.ok(grown <= bound, `grew ${(grown / MB).toFixed(1)} MB`);

      // What the row's connections drew from the budget comes back as the server sees them end: then
      // requests with headers near the limit are served again, on a kept connection.
      await Promise.all(peers.splice(0).map((peer) => peer.close()));
      const large = `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${paddingFields(1000 * KB)}\r\n`;
      const answers = await until(async () => {
        const { answers } = await exchange(server.port, large + large + get('/html/style.css'), { count: 3 });
        return answers.length === 3 && answers.every((a) => a.status === 200) && answers;
      }, { what: 'three answers 200 on one connection', timeoutMs: 5000 });
      for (const answer of answers) assert.deepEqual(answer.body, style);
      assert.doesNotMatch(server.output(), /Recovery|terminate/);
    } finally {
      await Promise.all(peers.map((peer) => peer.close()));
      await server.close();
    }
  });
}
