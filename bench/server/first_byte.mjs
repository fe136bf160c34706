// A fresh client's time to its first byte from 127.0.0.1:PORT: every INTERVAL ms (default 100) a new
// connection sends a GET of /html/style.css; the time from connecting to the first byte of the answer is
// kept, and a probe that gets nothing within 10 s counts as got nothing. On SIGTERM it prints the times'
// median, 99th percentile and maximum, and how many got nothing.
import { connect } from 'node:net';

const [port, interval = 100] = process.argv.slice(2).map(Number);
const GIVE_UP_MS = 10_000;
const times = [];
let nothing = 0;
let waiting = 0;

function probe() {
  const started = process.hrtime.bigint();
  const socket = connect({ host: '127.0.0.1', port });
  waiting++;
  let done = false;
  const finish = (ms) => {
    if (done) return;
    done = true;
    waiting--;
    clearTimeout(timer);
    socket.destroy();
    if (ms === undefined) nothing++;
    else times.push(ms);
  };
  const timer = setTimeout(() => finish(), GIVE_UP_MS);
  socket.once('connect', () => socket.write('GET /html/style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'));
  socket.once('data', () => finish(Number(process.hrtime.bigint() - started) / 1e6));
  socket.once('error', () => finish());
  socket.once('close', () => finish());
}

setInterval(probe, interval);
process.on('SIGTERM', () => {
  const sorted = times.sort((a, b) => a - b);
  const at = (share) => (sorted.length ? `${sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))].toFixed(1)} ms` : '-');
  console.log(`first byte: ${sorted.length + nothing} probes, p50 ${at(0.5)}, p99 ${at(0.99)}, max ${sorted.length ? `${sorted.at(-1).toFixed(1)} ms` : '-'}, `
    + `${nothing} got nothing within ${GIVE_UP_MS / 1000} s (${waiting} still waiting at the end, not counted)`);
  process.exit(0);
});
