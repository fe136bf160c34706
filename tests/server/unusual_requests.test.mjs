// Requests that are too large for the server's field store, or not quite HTTP/1.1, over real sockets:
// none may end the server or stop it answering. Each row names the bytes sent and the one answer
// expected (4xx, or 200/206 where the request is sound); after each the server still serves a file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/serve.mjs';
import { exchange, request } from './raw_http.mjs';
import { stagedTree } from './staged_tree.mjs';

const tree = stagedTree();
const style = tree.files.get('html/style.css');
const vue = tree.files.get('html/libs/vue.esm-browser.js');
let server;

before(async () => {
  server = await startServer();
});
after(() => server.close());

// The field store keeps names and values of up to 65,533 bytes.
const LARGEST_STORED = 65533;
const SIZES = [65535, 65536, 70000];

const get = (target, fields = '') => `GET ${target} HTTP/1.1\r\nHost: x\r\n${fields}\r\n`;
const chunkedPost = (trailer) =>
  `POST /html/style.css HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n${trailer}\r\n`;
// A Range value of exactly `size` bytes: one-byte ranges, then empty items to fill up.
const manyRanges = (size) => {
  const items = Math.floor((size - 'bytes='.length) / 4);
  const value = `bytes=${'0-0,'.repeat(items)}`;
  return value + ','.repeat(size - value.length);
};

const cases = [
  ...SIZES.flatMap((size) => [
    { what: `a header value of ${size} bytes`, bytes: get('/html/style.css', `X-Big: ${'a'.repeat(size)}\r\n`), status: 431 },
    { what: `a header name of ${size} bytes`, bytes: get('/html/style.css', `${'X'.repeat(size)}: v\r\n`), status: 431 },
    { what: `a chunked trailer value of ${size} bytes`, bytes: chunkedPost(`X-Trailer: ${'a'.repeat(size)}\r\n`), status: 431 },
    { what: `a Range of many items, ${size} bytes`, bytes: get('/html/libs/vue.esm-browser.js', `Range: ${manyRanges(size)}\r\n`), status: 431 },
  ]),
  { what: 'the largest header value stored', bytes: get('/html/style.css', `X-Big: ${'a'.repeat(LARGEST_STORED)}\r\n`), status: 200, body: style },
  { what: 'the largest header name stored', bytes: get('/html/style.css', `${'X'.repeat(LARGEST_STORED)}: v\r\n`), status: 200, body: style },
  { what: 'the largest trailer value stored', bytes: chunkedPost(`X-Trailer: ${'a'.repeat(LARGEST_STORED)}\r\n`), status: 200, body: style },
  {
    what: 'a Range of many items at the largest value stored',
    bytes: get('/html/libs/vue.esm-browser.js', `Range: ${manyRanges(LARGEST_STORED)}\r\n`),
    status: 206,
    check: (answer) => assert.equal(answer.body.toString('latin1').split('\r\nContent-Range: bytes 0-0/').length - 1, Math.floor((LARGEST_STORED - 6) / 4)),
  },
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

test('no unusual request ends the server: each gets its answer, and a file is served after it', async () => {
  for (const { what, bytes, status, body, check } of cases) {
    // A request that cannot be read ends its connection; one that can keeps it open for the next.
    const refused = status === 400 || status === 431;
    const { answers, closed } = await exchange(server.port, bytes, { count: refused ? Infinity : 1 });
    assert.equal(answers.length, 1, what);
    const [answer] = answers;
    assert.equal(answer.status, status, what);
    assert.equal(closed, refused, what);
    if (refused) assert.equal(answer.headers.connection, 'close', what);
    if (body) assert.deepEqual(answer.body, body, what);
    if (check) check(answer);

    const after = await request(server.port, 'GET', '/html/libs/vue.esm-browser.js');
    assert.equal(after.status, 200, `after ${what}`);
    assert.deepEqual(after.body, vue, `after ${what}`);
  }
  assert.doesNotMatch(server.output(), /Recovery|terminate/);
});
