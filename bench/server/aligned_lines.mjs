// Peers that send a request header as field lines, each write ending one byte into the line after it, so
// that a parser that keeps only a line's first bytes unparsed takes every line whole as the reads come,
// and the header is never finished: the writes are paced by time (one every 50 to 100 ms, no Nagle),
// since the peer cannot see when the server has read each one.
import { connect } from 'node:net';
import { alignedWrites } from '../../tests/support/hostile-peers.mjs';
import { parseAnswers } from '../../tests/support/raw-http.mjs';

const KB = 1024;
// The two floors of the server's read buffer (see alignedWrites), with their lines: about 3.2 MB of them
// at 32 KiB (three times the header limit), 101 KB at a fresh connection's 1 KiB.
const FLOORS = { '32 KiB': { floor: 32 * KB, lines: 98 }, '1 KiB': { floor: KB, lines: 99 } };

// Every peer of a floor sends the same bytes: made once.
const made = new Map();
const writesOf = (name) => made.get(name) ?? made.set(name, alignedWrites(FLOORS[name].floor, FLOORS[name].lines)).get(name);

const pace = () => new Promise((resolve) => setTimeout(resolve, 50 + Math.random() * 50));

// One peer of the floor named `floor` on 127.0.0.1:`port`; resolves once it has connected. `sent`
// resolves once every line is out (true) or the connection ended first (false); `ended` once the server
// has ended it; `answers()` the answers it got, the first request's among them; `answerAt` the index of
// the header's answer among them.
export function alignedLinesPeer(port, floor, { connectTimeoutMs = 10_000 } = {}) {
  const { writes, answerAt } = writesOf(floor);
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.setNoDelay(true);
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('connect timed out')); }, connectTimeoutMs);
    const received = [];
    const ended = new Promise((done) => socket.once('close', done));
    socket.on('data', (chunk) => received.push(chunk));
    socket.on('error', () => {});
    socket.once('error', reject);
    socket.once('connect', () => {
      clearTimeout(timer);
      const sent = (async () => {
        for (const bytes of writes) {
          if (socket.destroyed || !socket.writable) return false;
          socket.write(bytes);
          await pace();
        }
        return !socket.destroyed;
      })();
      resolve({ sent, ended, answerAt, answers: () => parseAnswers(Buffer.concat(received), []).answers, close: () => socket.destroy() });
    });
  });
}
