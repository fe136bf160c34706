// Requests that are too large for the server's field store, or not quite HTTP/1.1, over real sockets:
// none may end the server or stop it answering. Each row names the bytes sent and the answer expected:
// a 4xx, after which the connection ends, or where the request is sound its answer and then that of a
// second request on the same connection. After each the server still serves a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/serve.mjs';
import { exchange, request } from '../support/raw-http.mjs';
import { stagedTree } from './staged_tree.mjs';

const tree = stagedTree();
const style = tree.files.get('html/style.css');
const vue = tree.files.get('html/libs/vue.esm-browser.js');
let server;

before(async () => {
  server = await startServer();
});
after(() => server.close());

// The field store keeps names and values of up to 65,533 bytes; one byte more is refused.
const LARGEST_STORED = 65533;
const REFUSED_SIZES = [LARGEST_STORED + 1, 65535, 65536, 70000];

const get = (target, fields = '') => `GET ${target} HTTP/1.1\r\nHost: x\r\n${fields}\r\n`;
const chunkedPost = (trailer) =>
  `POST /html/style.css HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n${trailer}\r\n`;
// A Range value of exactly `size` bytes: one-byte ranges, then empty items to fill up.
const manyRanges = (size) => {
  const items = Math.floor((size - 'bytes='.length) / 4);
  const value = `bytes=${'0-0,'.repeat(items)}`;
  return value + ','.repeat(size - value.length);
};

// Each field of a given size: the answer at the largest size stored, and 431 at every size beyond it.
const fields = [
  { what: 'a header value', bytes: (size) => get('/html/style.css', `X-Big: ${'a'.repeat(size)}\r\n`), status: 200, body: style },
  { what: 'a header name', bytes: (size) => get('/html/style.css', `${'X'.repeat(size)}: v\r\n`), status: 200, body: style },
  { what: 'a chunked trailer value', bytes: (size) => chunkedPost(`X-Trailer: ${'a'.repeat(size)}\r\n`), status: 200, body: style },
  {
    what: 'a Range of many items',
    bytes: (size) => get('/html/libs/vue.esm-browser.js', `Range: ${manyRanges(size)}\r\n`),
    status: 206,
    check: (answer) => assert.equal(answer.body.toString('latin1').split('\r\nContent-Range: bytes 0-0/').length - 1, Math.floor((LARGEST_STORED - 6) / 4)),
  },
];

const cases = [
  ...fields.flatMap(({ what, bytes, ...answered }) => [
    { what: `${what} of ${LARGEST_STORED} bytes, the largest stored`, bytes: bytes(LARGEST_STORED), ...answered },
    ...REFUSED_SIZES.map((size) => ({ what: `${what} of ${size} bytes`, bytes: bytes(size), status: 431 })),
  ]),
  { what: 'a request line of 70,000 bytes', bytes: get(`/html/${'a'.repeat(70000)}`), status: 404 },
  { what: 'the HTTP/2 connection preface', bytes: 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n', status: 400 },
  {
    what: 'a TLS client hello',
    bytes: Buffer.from('16030100310100002d0303' + '00'.repeat(32) + '000002002f0100', 'hex'),
    status: 400,
  },
  { what: 'a NUL byte in the request line', bytes: get('/html/\0style.css'), status: 400 },
  { what: 'two different Content-Length fields', bytes: 'POST /html/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab', status: 400 },
  {
    what: 'a chunk size beyond 64 bits',
    bytes: 'POST /html/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n',
    status: 400,
  },
  // RFC 9112 lets a server read an obsolete fold as a space instead of refusing it; the parser does.
  { what: 'obsolete line folding', bytes: get('/html/style.css', 'X-Folded: a\r\n b\r\n'), status: 200, body: style },
  { what: 'bare LF line ends', bytes: 'GET /html/style.css HTTP/1.1\nHost: x\n\n', status: 400 },
  { what: 'a bare LF after one field', bytes: 'GET /html/style.css HTTP/1.1\r\nHost: x\n\r\n', status: 400 },
];

// How long a connection may take to end or to answer: far more than the server needs, so that a
// connection left open fails its row instead of waiting for the suite's time-out.
const WITHIN_MS = 5000;
const next = get('/html/style.css');

test('no unusual request ends the server: each gets its answer, and a file is served after it', async () => {
  for (const { what, bytes, status, body, check } of cases) {
    const refused = status === 400 || status === 431;
    const { answers } = await (refused
      ? exchange(server.port, bytes, { timeoutMs: WITHIN_MS })
      : exchange(server.port, [bytes, next], { count: 2, timeoutMs: WITHIN_MS })
    ).catch((error) => assert.fail(`${what}: ${error.message}`));
    assert.equal(answers.length, refused ? 1 : 2, what);
    const [answer, second] = answers;
    assert.equal(answer.status, status, what);
    if (refused) assert.equal(answer.headers.connection, 'close', what);
    if (body) assert.deepEqual(answer.body, body, what);
    if (check) check(answer);
    if (!refused) {
      assert.equal(second.status, 200, `the next request after ${what}`);
      assert.deepEqual(second.body, style, `the next request after ${what}`);
    }

    const after = await request(server.port, 'GET', '/html/libs/vue.esm-browser.js');
    assert.equal(after.status, 200, `after ${what}`);
    assert.deepEqual(after.body, vue, `after ${what}`);
  }
  assert.doesNotMatch(server.output(), /Recovery|terminate/);
});
