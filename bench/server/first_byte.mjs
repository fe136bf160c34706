// Fresh clients of 127.0.0.1:PORT: every 100 ms a new connection sends a GET of /html/style.css (with
// --cookie BYTES, with a Cookie header of that many bytes) and Connection: close, and reads the answer to
// the end. The time from connecting to the first byte of the answer is kept; a probe that gets nothing
// within 10 s counts as got nothing, and one whose answer is a 200 with exactly the bytes of FILE (the
// staged file) counts as answered in full. On SIGTERM it prints the times' median, 99th percentile and
// maximum, how many got nothing, the share answered in full and what the others got.
import { connect } from 'node:net';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { parseAnswers } from '../../tests/support/raw-http.mjs';

const { positionals, values } = parseArgs({ allowPositionals: true, options: { cookie: { type: 'string' } } });
const [port, file] = [Number(positionals[0]), positionals[1]];
const expected = readFileSync(file);
const cookie = values.cookie ? `Cookie: probe=${'c'.repeat(Number(values.cookie) - 'probe='.length)}\r\n` : '';
const request = `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${cookie}Connection: close\r\n\r\n`;
const INTERVAL_MS = 100;
const GIVE_UP_MS = 10_000;
const times = [];
let nothing = 0;
let inFull = 0;
let waiting = 0;
// What the probes that got something other than the file got: "431", "200 cut short", ...
const others = new Map();

function probe() {
  const started = process.hrtime.bigint();
  const socket = connect({ host: '127.0.0.1', port });
  const chunks = [];
  let firstByte;
  waiting++;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    waiting--;
    clearTimeout(timer);
    socket.destroy();
    if (firstByte === undefined) return void nothing++;
    times.push(firstByte);
    const [answer] = parseAnswers(Buffer.concat(chunks), []).answers;
    if (answer?.status === 200 && answer.body.equals(expected)) return void inFull++;
    const got = answer ? `${answer.status}${answer.status === 200 ? ' not byte-exact' : ''}` : 'cut short';
    others.set(got, (others.get(got) ?? 0) + 1);
  };
  const timer = setTimeout(finish, GIVE_UP_MS);
  socket.once('connect', () => socket.write(request));
  socket.on('data', (chunk) => {
    firstByte ??= Number(process.hrtime.bigint() - started) / 1e6;
    chunks.push(chunk);
  });
  socket.once('error', finish);
  socket.once('close', finish);
}

setInterval(probe, INTERVAL_MS);
process.on('SIGTERM', () => {
  const sorted = times.sort((a, b) => a - b);
  const at = (share) => (sorted.length ? `${sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))].toFixed(1)} ms` : '-');
  const probes = inFull + nothing + [...others.values()].reduce((sum, n) => sum + n, 0);
  const got = [...others].map(([what, n]) => `${what} ×${n}`).join(', ') || 'none';
  console.log(`first byte: ${probes} probes, p50 ${at(0.5)}, p99 ${at(0.99)}, max ${sorted.length ? `${sorted.at(-1).toFixed(1)} ms` : '-'}, `
    + `${nothing} got nothing within ${GIVE_UP_MS / 1000} s; answered in full ${inFull} (${probes ? ((100 * inFull) / probes).toFixed(1) : '-'} %), `
    + `other answers: ${got} (${waiting} still waiting at the end, not counted)`);
  process.exit(0);
});
