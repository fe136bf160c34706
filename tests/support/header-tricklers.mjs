// Header tricklers on 127.0.0.1:PORT, on a thread of their own (peer-thread.mjs): `count` connections
// that each send `opening` (by default the start of a request header, up to the value of a field; or a
// whole header with a long body to come, so that what they trickle is the body) and then one more byte
// every `everyMs` (with `everyMs` 0 none: the request stays as it is), never finishing it. A connection
// that the server ends, or that could not open within `connectTimeoutMs`, opens again, at most
// `reopensPerSecond` of them a second in all. They end when stopped, or after `lastingMs`.
import { isMainThread } from 'node:worker_threads';
import { countedPeer, peerThread, startPeerThread } from './peer-thread.mjs';

export const TRICKLED_OPENING = 'GET /html/style.css HTTP/1.1\r\nHost: x\r\nX-Pad: ';
const COUNTS = ['open', 'opened', 'closed by the server', 'answered', 'connect failed'];
// How many connect at a time while the first ones open.
const OPENING_IN_FLIGHT = 50;

// `ready` resolves once each of the `count` has connected once or failed to; `seen()` and `stop()` as
// startPeerThread gives them.
export function headerTricklers(port, { count, everyMs, opening = TRICKLED_OPENING, reopensPerSecond = 20, connectTimeoutMs = 5000, lastingMs = 600_000 }) {
  return startPeerThread(new URL(import.meta.url), COUNTS, { port, count, everyMs, opening, reopensPerSecond, connectTimeoutMs, lastingMs });
}

function trickle({ port, count, everyMs, opening, reopensPerSecond, connectTimeoutMs }, { add, ready }) {
  const sockets = new Set();
  let stopping = false;
  // The earliest time the next reopening may start, and the reopenings waiting for their turn.
  let nextReopen = 0;
  const reopenings = new Set();

  // Opens one trickler; resolves once it has connected or failed to. Once the server ends it, it opens
  // again at the next free turn.
  const openOne = () => new Promise((resolve) => {
    let trickling;
    countedPeer(port, opening, { add, sockets, connectTimeoutMs }, {
      connected: (socket) => {
        if (everyMs > 0) trickling = setInterval(() => socket.write('p'), everyMs);
        resolve();
      },
      closed: (wasConnected) => {
        clearInterval(trickling);
        if (stopping) return resolve();
        if (wasConnected) {
          add('open', -1);
          add('closed by the server');
        } else {
          add('connect failed');
        }
        resolve();
        const turn = Math.max(Date.now(), nextReopen);
        nextReopen = turn + 1000 / reopensPerSecond;
        const reopening = setTimeout(() => {
          reopenings.delete(reopening);
          openOne();
        }, turn - Date.now());
        reopenings.add(reopening);
      },
    });
  });

  (async () => {
    for (let i = 0; i < count && !stopping; i += OPENING_IN_FLIGHT) {
      await Promise.all(Array.from({ length: Math.min(OPENING_IN_FLIGHT, count - i) }, openOne));
    }
    ready('opened');
  })();
  return () => {
    stopping = true;
    for (const reopening of reopenings) clearTimeout(reopening);
    // Not reset: a reset fails on a socket whose end is under way, which then never closes.
    for (const socket of sockets) socket.destroy();
  };
}

if (!isMainThread) peerThread(trickle);
