// Large answers over real sockets, each handed to the socket in as few writes as it takes: whole files,
// ranges inside them, multipart answers that mix them with part headers, HEAD, pipelined requests after
// them, and a client that reads slowly, so that sending stops on a full socket and resumes. Every
// answer must carry exactly the staged bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { startServer } from '../support/serve.mjs';
import { exchange, parseAnswers } from '../support/raw-http.mjs';
import { stagedTree } from './staged_tree.mjs';

const tree = stagedTree();
const VUE = '/html/libs/vue.esm-browser.js';
const vue = tree.files.get('html/libs/vue.esm-browser.js');
const mqtt = tree.files.get('html/libs/mqtt.min.js');
const style = tree.files.get('html/style.css');
let server;

before(async () => {
  server = await startServer();
});
after(() => server.close());

const get = (target, fields = '') => `GET ${target} HTTP/1.1\r\nHost: x\r\n${fields}\r\n`;
const head = (target) => `HEAD ${target} HTTP/1.1\r\nHost: x\r\n\r\n`;

// The parts of a multipart/byteranges body: [{ range, bytes }].
function parts(answer) {
  const boundary = answer.headers['content-type'].split('boundary=')[1];
  const body = answer.body.toString('latin1');
  return body.split(`--${boundary}`).slice(1, -1).map((part) => {
    const [headLines, ...rest] = part.replace(/^\r\n/, '').split('\r\n\r\n');
    return { range: headLines.match(/Content-Range: (.*)/)[1], bytes: Buffer.from(rest.join('\r\n\r\n').replace(/\r\n$/, ''), 'latin1') };
  });
}

const cases = [
  { what: 'two whole large files, pipelined', bytes: get(VUE) + get('/html/libs/mqtt.min.js'), heads: [],
    expect: [{ status: 200, body: vue }, { status: 200, body: mqtt }] },
  { what: 'HEAD of a large file, then a small one', bytes: head(VUE) + get('/html/style.css'), heads: [0],
    expect: [{ status: 200, length: vue.length, body: Buffer.alloc(0) }, { status: 200, body: style }] },
  { what: 'a large range at an odd offset', bytes: get(VUE, 'Range: bytes=123457-300001\r\n'), heads: [],
    expect: [{ status: 206, range: `bytes 123457-300001/${vue.length}`, body: vue.subarray(123457, 300002) }] },
  { what: 'a suffix range of the last 70,000 bytes', bytes: get(VUE, 'Range: bytes=-70000\r\n'), heads: [],
    expect: [{ status: 206, body: vue.subarray(vue.length - 70000) }] },
  {
    what: 'a multipart answer of large and small parts',
    bytes: get(VUE, 'Range: bytes=0-9,100000-199999,300000-300000,-65536\r\n'),
    heads: [],
    expect: [{
      status: 206,
      parts: [
        [`bytes 0-9/${vue.length}`, vue.subarray(0, 10)],
        [`bytes 100000-199999/${vue.length}`, vue.subarray(100000, 200000)],
        [`bytes 300000-300000/${vue.length}`, vue.subarray(300000, 300001)],
        [`bytes ${vue.length - 65536}-${vue.length - 1}/${vue.length}`, vue.subarray(vue.length - 65536)],
      ],
    }],
  },
];

test('large answers carry exactly the staged bytes, whole, in ranges and in parts', async () => {
  for (const { what, bytes, heads, expect } of cases) {
    const { answers } = await exchange(server.port, bytes, { count: expect.length, heads });
    assert.equal(answers.length, expect.length, what);
    expect.forEach((expected, i) => {
      const answer = answers[i];
      assert.equal(answer.status, expected.status, what);
      if (expected.range) assert.equal(answer.headers['content-range'], expected.range, what);
      if (expected.length) assert.equal(answer.headers['content-length'], String(expected.length), what);
      if (expected.body) assert.ok(answer.body.equals(expected.body), what);
      if (expected.parts) {
        assert.deepEqual(parts(answer).map((p) => p.range), expected.parts.map(([range]) => range), what);
        parts(answer).forEach((p, j) => assert.ok(p.bytes.equals(expected.parts[j][1]), `${what}: part ${j}`));
        assert.equal(Number(answer.headers['content-length']), answer.body.length, what);
      }
    });
  }
});

test('a client that reads slowly gets every byte of many pipelined large answers', async () => {
  // More than the socket buffers hold, so the server has to wait for room to send the rest.
  const asked = Array.from({ length: 16 }, (_, i) => (i % 2 ? { range: i * 1000, body: vue.subarray(i * 1000) } : { body: vue }));
  const socket = connect({ host: '127.0.0.1', port: server.port });
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write(asked.map(({ range }) => get(VUE, range === undefined ? '' : `Range: bytes=${range}-\r\n`)).join('') +
    get('/html/style.css', 'Connection: close\r\n'));
  const chunks = [];
  socket.pause();
  await new Promise((resolve) => setTimeout(resolve, 300));
  socket.on('data', (chunk) => {
    chunks.push(chunk);
    socket.pause();
    setTimeout(() => socket.resume(), 1);
  });
  socket.resume();
  await new Promise((resolve) => socket.once('end', resolve));
  socket.destroy();
  const { answers } = parseAnswers(Buffer.concat(chunks), []);
  assert.deepEqual(answers.map((a) => a.status), [...asked.map(({ range }) => (range === undefined ? 200 : 206)), 200]);
  asked.forEach(({ body }, i) => assert.ok(answers[i].body.equals(body), `answer ${i}`));
  assert.ok(answers[16].body.equals(style));
});
