// Peers that run on a thread of their own, so that the rest of a test or of the benchmark's mix does not
// slow them down. The thread counts what its peers see in counters shared with the caller, who reads them
// at any time. A thread ends when it is stopped, or by itself after `lastingMs`.
import { connect } from 'node:net';
import { Worker, parentPort, workerData } from 'node:worker_threads';

const STOP_WAIT_MS = 5000;

// Starts the peers of the module at `url` (which calls peerThread when it runs on a thread) with
// `options`. `ready` resolves with the thread's first message, `seen()` gives the counters by name,
// `stop()` resolves once the thread has closed its peers and ended.
export function startPeerThread(url, names, { lastingMs, ...options }) {
  const counts = new Int32Array(new SharedArrayBuffer(4 * names.length));
  const worker = new Worker(url, { workerData: { options, names, counts, lastingMs } });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  return {
    ready: new Promise((resolve) => worker.once('message', resolve)),
    seen: () => Object.fromEntries(names.map((name, i) => [name, Atomics.load(counts, i)])),
    stop: async () => {
      worker.postMessage('stop');
      const ended = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(r, STOP_WAIT_MS, false))]);
      if (!ended) await worker.terminate();
    },
  };
}

// On the thread: runs `peers(options, { add, ready })`, where `add(name, n)` adds to a counter and
// `ready(message)` tells the caller; what it returns closes the peers and stops their timers, and the
// thread ends once nothing is left to run.
export function peerThread(peers) {
  const { options, names, counts, lastingMs } = workerData;
  const add = (name, n = 1) => Atomics.add(counts, names.indexOf(name), n);
  const close = peers(options, { add, ready: (message) => parentPort.postMessage(message) });
  const stop = () => {
    clearTimeout(lasting);
    parentPort.close();
    close();
  };
  const lasting = setTimeout(stop, lastingMs);
  parentPort.on('message', stop);
}

// On the thread: one peer on 127.0.0.1:`port` that sends `bytes` once it has connected, counted in
// 'opened', 'open' and 'answered' (its answer's first byte); one not connected within `connectTimeoutMs`
// is dropped. `sockets` holds it until it closes. `connected(socket)` once it has sent its bytes;
// `closed(wasConnected)` once it has closed, either way.
export function countedPeer(port, bytes, { add, sockets, connectTimeoutMs }, { connected, closed }) {
  const socket = connect({ host: '127.0.0.1', port });
  sockets.add(socket);
  let wasConnected = false;
  const timer = setTimeout(() => socket.destroy(), connectTimeoutMs);
  socket.on('error', () => {});
  socket.once('data', () => add('answered'));
  socket.once('connect', () => {
    clearTimeout(timer);
    wasConnected = true;
    add('opened');
    add('open');
    socket.write(bytes);
    connected(socket);
  });
  socket.once('close', () => {
    clearTimeout(timer);
    sockets.delete(socket);
    closed(wasConnected);
  });
  return socket;
}
