// A churn of one-byte requests on 127.0.0.1:PORT, on a thread of its own (peer-thread.mjs): `loops`
// loops, each opening a connection every `everyMs` that sends `G` and nothing more, and keeping its last
// `kept` open (the oldest is reset as the next one opens, so that the loops leave no TIME_WAIT behind to
// run out of ports with). A connection that takes longer than `connectTimeoutMs` to open is dropped. The
// churn ends when stopped, or after `lastingMs`.
import { isMainThread } from 'node:worker_threads';
import { countedPeer, peerThread, startPeerThread } from './peer-thread.mjs';

const COUNTS = ['open', 'opened', 'closed by the server', 'answered', 'connect failed'];

// `ready` resolves once every loop has held `kept` connections at once; `seen()` and `stop()` as
// startPeerThread gives them.
export function oneByteChurn(port, { loops = 50, kept = 30, everyMs = 20, connectTimeoutMs = 5000, lastingMs = 600_000 } = {}) {
  return startPeerThread(new URL(import.meta.url), COUNTS, { port, loops, kept, everyMs, connectTimeoutMs, lastingMs });
}

function churn({ port, loops, kept, everyMs, connectTimeoutMs }, { add, ready }) {
  const sockets = new Set();
  let stopping = false;

  // Resolves to the socket once connected, or to null.
  const openOne = () => new Promise((resolve) => {
    const socket = countedPeer(port, 'G', { add, sockets, connectTimeoutMs }, {
      connected: resolve,
      closed: (wasConnected) => {
        if (!wasConnected) {
          if (!stopping) add('connect failed');
          resolve(null);
          return;
        }
        add('open', -1);
        if (!socket.droppedByUs) add('closed by the server');
      },
    });
  });

  async function loop(filled) {
    const ring = [];
    while (!stopping) {
      const next = new Promise((resolve) => setTimeout(resolve, everyMs));
      const socket = await openOne();
      if (socket) ring.push(socket);
      for (const old of ring.splice(0, Math.max(0, ring.length - kept))) {
        old.droppedByUs = true;
        // Only a socket open both ways can be reset; one the server has ended is closing already.
        if (old.readyState === 'open') old.resetAndDestroy();
        else old.destroy();
      }
      if (ring.filter((s) => !s.destroyed).length >= kept) filled();
      await next;
    }
  }

  Promise.all(Array.from({ length: loops }, () => new Promise((resolve) => loop(resolve)))).then(() => ready('filled'));
  return () => {
    stopping = true;
    // Not reset: a reset fails on a socket whose end is under way, which then never closes.
    for (const socket of sockets) {
      socket.droppedByUs = true;
      socket.destroy();
    }
  };
}

if (!isMainThread) peerThread(churn);
