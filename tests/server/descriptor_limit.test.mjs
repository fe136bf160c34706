// Out of file descriptors: the server stops taking connections while it has none left, and takes them
// again as soon as some close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { availableParallelism } from 'node:os';
import { SERVE_BIN } from '../support/tree.mjs';
import { freePort } from '../support/serve.mjs';
import { startProcess } from '../support/process.mjs';
import { request } from './raw_http.mjs';

test('after running out of descriptors the server serves again once connections close', async () => {
  const port = await freePort();
  // Each io_context (one per core) holds a few descriptors of its own.
  const limit = 3 * availableParallelism() + 24;
  const server = await startProcess('/bin/sh', ['-c', `ulimit -n ${limit} && exec "$0" "$1"`, SERVE_BIN, String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'], ports: [port],
  });
  try {
    const sockets = await Promise.all(Array.from({ length: limit + 20 }, () => new Promise((resolve) => {
      const socket = connect({ host: '127.0.0.1', port });
      socket.on('error', () => {});
      socket.once('connect', () => {
        socket.write('GET /html/types.d.ts HTTP/1.1\r\nHost: x\r\n\r\n');
        resolve(socket);
      });
    })));
    const answered = await Promise.all(sockets.map((socket) => new Promise((resolve) => {
      socket.once('data', () => resolve(true));
      setTimeout(() => resolve(false), 1000);
    })));
    assert.ok(answered.includes(false), 'some connections had to wait');
    for (const socket of sockets) socket.destroy();
    const deadline = Date.now() + 5000;
    let answer;
    while (Date.now() < deadline) {
      answer = await request(port, 'GET', '/html/types.d.ts').catch(() => undefined);
      if (answer) break;
    }
    assert.equal(answer?.status, 200);
    assert.equal(server.proc.exitCode, null, 'still running');
  } finally {
    await server.stop();
  }
});
