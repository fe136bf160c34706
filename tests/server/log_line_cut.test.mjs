// The request log's cut over a real socket: a logged field whose escaped form would pass 4096 bytes
// stops before the escape that would pass it and says how many of the field's own bytes were left out,
// so that no line of output grows much past 16 KiB whatever the request, and the redirect's notice is cut
// alike.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/serve.mjs';
import { exchange } from '../support/raw-http.mjs';

const left = (bytes) => `...[${bytes} bytes left out]`;
const repeat = (text, count) => text.repeat(count);
const LINE_BOUND = 16.5 * 1024;
let server;

before(async () => { server = await startServer(); });
after(() => server.close());

// The server's whole output lines from `from` (a length of its output) on that match `pattern`, once
// there is one (or after five seconds, none).
async function linesAfter(from, pattern) {
  const deadline = Date.now() + 5000;
  for (;;) {
    // Whole lines only: the last may still be on its way.
    const lines = server.output().slice(from).split('\n').slice(0, -1).filter((line) => pattern.test(line));
    if (lines.length || Date.now() > deadline) return lines;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Equal texts, told apart by where they first differ (the texts may be megabytes).
function assertSameText(actual, expected, what) {
  if (actual === expected) return;
  let at = 0;
  while (at < Math.min(actual.length, expected.length) && actual[at] === expected[at]) at++;
  const around = (text) => JSON.stringify(text.slice(Math.max(0, at - 40), at + 80));
  assert.fail(`${what}: ${actual.length} characters instead of ${expected.length}, first apart at ${at}: ${around(actual)} instead of ${around(expected)}`);
}

// No line the server wrote since `from` (a length of its output) is longer than the bound.
function assertLinesBounded(from) {
  const longest = Math.max(...server.output().slice(from).split('\n').map((line) => Buffer.byteLength(line)));
  assert.ok(longest <= LINE_BOUND, `a line of ${longest} bytes`);
}

const request = ({ method = 'GET', target, headers = '' }) => Buffer.concat([
  Buffer.from(`${method} `), Buffer.isBuffer(target) ? target : Buffer.from(target, 'latin1'),
  Buffer.from(` HTTP/1.1\r\nHost: x\r\n${headers}Connection: close\r\n\r\n`, 'latin1'),
]);

// Each request and what its log line shows after the time taken: client, method, and the quoted path
// with its query.
const cases = [
  {
    what: 'a query of 1,000,000 bytes 0x80: 1024 escapes fill the 4096 bytes',
    target: Buffer.concat([Buffer.from('/html/style.css?'), Buffer.alloc(1_000_000, 0x80)]),
    status: 200,
    logged: `/html/style.css?${repeat('\\x80', 1024)}${left(998_976)}`,
  },
  {
    what: 'a path of 10,006 bytes',
    target: `/html/${repeat('a', 10_000)}`,
    status: 404,
    logged: `/html/${repeat('a', 4090)}${left(5910)}`,
  },
  { what: 'a path of exactly 4096 bytes is whole', target: `/html/${repeat('a', 4090)}`, status: 404, logged: `/html/${repeat('a', 4090)}` },
  { what: 'a path of 4097 bytes', target: `/html/${repeat('a', 4091)}`, status: 404, logged: `/html/${repeat('a', 4090)}${left(1)}` },
  {
    what: 'an escape that would pass 4096 bytes is left out whole',
    target: `/html/${repeat('a', 4089)}%80`,
    status: 404,
    logged: `/html/${repeat('a', 4089)}${left(1)}`,
  },
  {
    what: 'all four fields long',
    method: repeat('M', 5000),
    target: `/html/${repeat('a', 5000)}?${repeat('q', 5000)}`,
    headers: `X-Forwarded-For: ${repeat('c', 5000)}\r\n`,
    status: 404,
    client: `${repeat('c', 4096)}${left(904)}`,
    loggedMethod: `${repeat('M', 4096)}${left(904)}`,
    logged: `/html/${repeat('a', 4090)}${left(910)}?${repeat('q', 4096)}${left(904)}`,
  },
];

for (const { what, status, client = '127.0.0.1', method = 'GET', loggedMethod = method, logged, ...sent } of cases) {
  test(`the log line is cut byte for byte, and no line passes ${LINE_BOUND / 1024} KiB: ${what}`, async () => {
    const from = server.output().length;
    const { answers } = await exchange(server.port, request({ method, ...sent }), { timeoutMs: 10_000 });
    assert.equal(answers[0]?.status, status);
    const [line] = await linesAfter(from, /^\[ZOLK\] /);
    const head = /^\[ZOLK\] \d{4}\/\d\d\/\d\d - \d\d:\d\d:\d\d \| (\d{3}) \| +[\d.]+(ns|µs|ms|s) \| /.exec(line ?? '');
    assert.ok(head, `a request-log line: ${line?.slice(0, 200)}`);
    assert.equal(Number(head[1]), status);
    assertSameText(line.slice(head[0].length), `${client.padStart(15)} | ${loggedMethod.padEnd(8)} "${logged}"`, 'the line after its time taken');
    assertLinesBounded(from);
  });
}

test(`the redirect notice cuts its location alike, and no line passes ${LINE_BOUND / 1024} KiB`, async () => {
  const from = server.output().length;
  const { answers } = await exchange(server.port, request({ target: `/html?${repeat('q', 1_000_000)}` }), { timeoutMs: 10_000 });
  assert.equal(answers[0]?.status, 301);
  const [notice] = await linesAfter(from, /^\[ZOLK-debug\] redirecting/);
  assertSameText(notice ?? '', `[ZOLK-debug] redirecting request 301: /html --> /html/?${repeat('q', 4089)}${left(995_911)}`, 'the notice');
  assertLinesBounded(from);
});
