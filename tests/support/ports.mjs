// Waiting for a listener on 127.0.0.1, failing early when the process that should open it dies.
import { connect } from 'node:net';

export function probe(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

export async function waitForPort(port, { process, what = () => '', timeoutMs = 10000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (process && process.exitCode !== null) throw new Error(`exited with ${process.exitCode} before port ${port} opened. ${what()}`);
    if (await probe(port)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`port ${port} did not open within ${timeoutMs} ms. ${what()}`);
}
