// The local server's request log at the shell's end: lines still queued when the process ends are written
// out first, on the close path and on the "Failed to load webview." path alike. Standard output is held
// back while the server answers, so that lines queue up behind a full pipe as they do behind a slow
// terminal; the last request is answered just before the end. It stays held until the shell's end has
// begun (its window gone, or the line on standard error) and only then is read to its end, so the lines
// still queued by then reach it only through the exit. Where it is never read, the shell ends all the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { Agent, get } from 'node:http';
import { waitForPort } from '../support/ports.mjs';
import { startXvfb } from './xvfb.mjs';
import { until } from '../support/until.mjs';
import { makeHome, shellEnvironment, startShell, waitForWindow, windowInfo, closeWindow, waitUntilFree, exitedWithin } from './shell.mjs';

const PORT = 8330;
// Well beyond what the pipe and Node's read buffer hold (about 90 bytes a line).
const FILLER_REQUESTS = 3000;

function fetchStatus(path, agent) {
  return new Promise((resolve, reject) => {
    get({ host: '127.0.0.1', port: PORT, path, agent }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject);
  });
}

// Holds the shell's standard output unread, answers the filler requests and one marked last request,
// and returns the marker to look for in the request log.
async function queueLinesBehindFullPipe(shell) {
  shell.proc.stdout.pause();
  const agent = new Agent({ keepAlive: true, maxSockets: 8 });
  try {
    let next = 0;
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (next < FILLER_REQUESTS) assert.equal(await fetchStatus(`/html/?filler=${next++}`, agent), 200);
    }));
    const marker = `last-${Date.now()}`;
    assert.equal(await fetchStatus(`/html/?${marker}`, agent), 200);
    return marker;
  } finally {
    agent.destroy();
  }
}

function assertAllLogged(shell, marker) {
  const out = shell.stdout();
  assert.match(out, /^Use embed files$/m);
  assert.match(out, new RegExp(`\\| GET +"/html/\\?${marker}"\\n$`), 'the last request is the last line');
  const fillers = out.match(/"\/html\/\?filler=\d+"/g) ?? [];
  assert.equal(fillers.length, FILLER_REQUESTS);
}

// The shell on a window of its own under a private Xvfb, its request log queued behind the full pipe.
async function withQueuedShell(body) {
  await waitUntilFree(PORT);
  const xvfb = await startXvfb();
  const home = makeHome();
  const shell = await startShell(shellEnvironment(home, { display: xvfb.display }));
  try {
    const window = await waitForWindow(xvfb.display);
    await waitForPort(PORT, { process: shell.proc, what: shell.stderr });
    const marker = await queueLinesBehindFullPipe(shell);
    await body({ shell, marker, display: xvfb.display, window });
  } finally {
    shell.proc.stdout.destroy();
    await shell.stop();
    await xvfb.close();
    home.remove();
  }
}

test('closing the window: every queued request-log line is written before the process ends', () =>
  withQueuedShell(async ({ shell, marker, display, window }) => {
    await closeWindow(display, window.id);
    await until(async () => !(await windowInfo(display, window.id)).mapped, { what: 'the window to go' });
    shell.proc.stdout.resume();
    const { code, signal } = await exitedWithin(shell, 20000, { outputRead: true });
    assert.equal(signal, null, shell.stderr());
    assert.equal(code, 0, shell.stderr());
    assertAllLogged(shell, marker);
  }));

// The exit writes what it can, but does not wait on a reader that never comes.
const ENDS_UNREAD_WITHIN_MS = 5000;
test('closing the window while standard output is never read: the shell still ends, with status 0', () =>
  withQueuedShell(async ({ shell, display, window }) => {
    await closeWindow(display, window.id);
    const { code, signal } = await exitedWithin(shell, ENDS_UNREAD_WITHIN_MS);
    assert.equal(signal, null, shell.stderr());
    assert.equal(code, 0, shell.stderr());
  }));

// An X server that takes connections and never answers, until told to hang up: the shell's start waits
// in the display connection, with its local server already serving, and fails once the display goes.
async function startSilentDisplay() {
  const sockets = [];
  let open = true;
  const server = createServer((socket) => {
    if (!open) return socket.destroy();
    sockets.push(socket);
    socket.on('error', () => {});
  });
  // A display number N listens on TCP port 6000 + N: take a free port in that range.
  for (let port = 6100 + Math.floor(Math.random() * 3000); ; port++) {
    const taken = await new Promise((resolve) => {
      server.once('error', () => resolve(true));
      server.listen(port, '127.0.0.1', () => resolve(false));
    });
    if (!taken) break;
  }
  return {
    display: `127.0.0.1:${server.address().port - 6000}`,
    connected: () => sockets.length > 0,
    hangUp() {
      open = false;
      sockets.forEach((s) => s.destroy());
    },
    close: () => new Promise((resolve) => { server.close(resolve); }),
  };
}

test('the display lost at start: "Failed to load webview.", status 1, and every queued line written', async () => {
  await waitUntilFree(PORT);
  const display = await startSilentDisplay();
  const home = makeHome();
  const shell = await startShell(shellEnvironment(home, { display: display.display }));
  try {
    await waitForPort(PORT, { process: shell.proc, what: shell.stderr });
    const marker = await queueLinesBehindFullPipe(shell);
    assert.ok(display.connected(), 'the shell waits on the display');
    display.hangUp();
    await until(() => /Failed to load webview\.\n$/.test(shell.stderr()), { what: () => `the lost display reported: ${shell.stderr()}` });
    shell.proc.stdout.resume();
    const { code } = await exitedWithin(shell, 20000, { outputRead: true });
    assert.equal(code, 1, shell.stderr());
    assert.match(shell.stderr(), /Failed to load webview\.\n$/);
    assertAllLogged(shell, marker);
  } finally {
    shell.proc.stdout.destroy();
    await shell.stop();
    await display.close();
    home.remove();
  }
});
