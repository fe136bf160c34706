// The server's sockets are closed on exec: a program that the process starts (the shell's web engine
// starts several) must not inherit the listening socket or a connection, or it would hold the port and
// keep connections open after the server has gone. The shell's suite looks for them in the web engine's
// helper processes too (tests/shell/webkit_pages.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { connect } from 'node:net';
import { SERVE_BIN } from '../support/tree.mjs';
import { freePort } from '../support/serve.mjs';
import { waitForPort } from '../support/ports.mjs';
import { socketDescriptors } from '../support/procfs.mjs';

const O_CLOEXEC = 0o2000000;

// The process's own socket descriptors. Its standard streams, which Node hands over as socket pairs, are
// passed on by design.
const socketsOf = (pid) => socketDescriptors(pid).filter(({ fd }) => fd > 2);

test('the listening socket and accepted connections are closed on exec', async () => {
  const port = await freePort();
  const proc = spawn(SERVE_BIN, [String(port)], { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  proc.stderr.on('data', (c) => { errors += c; });
  let socket;
  try {
    await waitForPort(port, { process: proc, what: () => errors });
    socket = connect({ host: '127.0.0.1', port });
    // A connection that stays open while the descriptors are read, once it has been answered.
    await new Promise((resolve, reject) => {
      socket.once('error', reject);
      socket.once('data', resolve);
      socket.write('GET /html/types.d.ts HTTP/1.1\r\nHost: x\r\n\r\n');
    });
    const sockets = socketsOf(proc.pid);
    assert.ok(sockets.length >= 2, `listening socket and connection expected, found ${sockets.length}`);
    for (const { fd, flags } of sockets) assert.ok(flags & O_CLOEXEC, `socket descriptor ${fd} is inherited by programs it starts`);
  } finally {
    socket?.destroy();
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    proc.kill('SIGTERM');
    await exited;
  }
});
