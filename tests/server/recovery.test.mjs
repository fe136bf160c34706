// The recovery layer over a real socket: a handler that throws gives 500 and a report on standard
// error, with the Authorization header masked, and the server goes on serving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { BUILD_DIR } from '../support/tree.mjs';
import { freePort } from '../support/serve.mjs';
import { startProcess } from '../support/process.mjs';
import { exchange, request } from '../support/raw-http.mjs';

let server;
let port;
const stdout = () => server.stdout();
const stderr = () => server.stderr();

before(async () => {
  port = await freePort();
  server = await startProcess(join(BUILD_DIR, 'tests/server/zolk-serve-failing'), [String(port)], { ports: [port] });
});
after(() => server.stop());

async function waitFor(read, pattern) {
  const deadline = Date.now() + 5000;
  while (!pattern.test(read())) {
    if (Date.now() > deadline) throw new Error(`nothing matching ${pattern}:\n${read()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('a failing handler answers 500 with no body, reports, and the connection and server go on', async () => {
  const failing = 'GET /html/fail HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s3cr3t-token\r\nX-Trace: a\r\n\r\n';
  const next = 'GET /html/types.d.ts HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n';
  const { answers } = await exchange(port, failing + next);
  assert.deepEqual(answers.map((a) => a.status), [500, 200]);
  assert.equal(answers[0].headers['content-length'], '0');
  assert.equal(answers[0].body.length, 0);

  await waitFor(stderr, /Authorization: \*\n/);
  assert.match(stderr(), /^\[Recovery\] \d{4}\/\d\d\/\d\d - \d\d:\d\d:\d\d .*the handler failed on purpose\n/m);
  assert.match(stderr(), /\nHost: x\nAuthorization: \*\nX-Trace: a\n/);
  assert.doesNotMatch(stderr(), /s3cr3t/);
  assert.match(stderr(), / 0# /, 'a call stack');
  await waitFor(stdout, /\| 500 \| .*GET +"\/html\/fail"\n/);
  assert.equal((await request(port, 'GET', '/html/')).status, 200);
});
