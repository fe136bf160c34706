// A churn of one-byte requests on 127.0.0.1:PORT: `loops` loops, each opening a connection every
// `everyMs` that sends `G` and nothing more, and keeping its last `kept` open (the oldest is reset as the
// next one opens, so that the loops leave no TIME_WAIT behind to run out of ports with). A connection that
// takes longer than `connectTimeoutMs` to open is dropped. The loops run on a thread of their own, so that
// the rest of a mix does not slow them down.
import { connect } from 'node:net';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const COUNTS = ['open', 'opened', 'closed by the server', 'answered', 'connect failed'];

export function oneByteChurn(port, { loops = 50, kept = 30, everyMs = 20, connectTimeoutMs = 5000 } = {}) {
  const counts = new Int32Array(new SharedArrayBuffer(4 * COUNTS.length));
  const worker = new Worker(new URL(import.meta.url), { workerData: { port, loops, kept, everyMs, connectTimeoutMs, counts } });
  return {
    // Resolves once every loop has held `kept` connections at once.
    filled: new Promise((resolve) => worker.once('message', resolve)),
    seen: () => Object.fromEntries(COUNTS.map((name, i) => [name, Atomics.load(counts, i)])),
    stop: () => worker.terminate(),
  };
}

function churn({ port, loops, kept, everyMs, connectTimeoutMs, counts }) {
  const add = (name, n = 1) => Atomics.add(counts, COUNTS.indexOf(name), n);

  // Resolves to the socket once connected, or to null.
  const openOne = () => new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    let connected = false;
    const timer = setTimeout(() => socket.destroy(), connectTimeoutMs);
    socket.on('error', () => {});
    socket.once('data', () => add('answered'));
    socket.once('connect', () => {
      clearTimeout(timer);
      connected = true;
      add('opened');
      add('open');
      socket.write('G');
      resolve(socket);
    });
    socket.once('close', () => {
      clearTimeout(timer);
      if (!connected) {
        add('connect failed');
        resolve(null);
        return;
      }
      add('open', -1);
      if (!socket.droppedByUs) add('closed by the server');
    });
  });

  async function loop(filled) {
    const ring = [];
    for (;;) {
      const next = new Promise((resolve) => setTimeout(resolve, everyMs));
      const socket = await openOne();
      if (socket) ring.push(socket);
      for (const old of ring.splice(0, Math.max(0, ring.length - kept))) {
        old.droppedByUs = true;
        if (!old.destroyed) old.resetAndDestroy();
      }
      if (ring.filter((s) => !s.destroyed).length >= kept) filled();
      await next;
    }
  }

  Promise.all(Array.from({ length: loops }, () => new Promise((resolve) => loop(resolve)))).then(() => parentPort.postMessage('filled'));
}

if (!isMainThread) churn(workerData);
