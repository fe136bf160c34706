// Peers that send a request header as field lines, each write ending one byte into the line after it, so
// that a parser that keeps only a line's first bytes unparsed takes every line whole as the reads come,
// and the header is never finished: the writes are paced by time (one every 50 to 100 ms, no Nagle),
// since the peer cannot see when the server has read each one.
import { connect } from 'node:net';
import { paddingFields } from '../../tests/support/hostile-peers.mjs';
import { parseAnswers } from '../../tests/server/raw_http.mjs';

const OPENING = 'GET /html/style.css HTTP/1.1\r\nHost: x\r\n';
const fieldLine = (bytes) => `X-Line: ${'l'.repeat(bytes - 10)}\r\n`;

// Two floors of the server's read buffer, each reached whatever the timing, since a read never takes more
// than the buffer's room. A field line is parsed once the byte after it has come (it might fold into the
// next), so each write ends one byte into the next line; `opening` are the writes before the first line,
// the last of them ending with its first byte.
// - 32 KiB: a first request of 45,575 bytes grows the buffer to 64 KiB, and the read that brings its end
//   brings the 20,000 bytes of the next that come with it (its last two bytes are written with them, so
//   that whatever read sees its end sees them too); with the first request answered, the buffer settles
//   to the 32 KiB those need, and the write of a first line of 12,768 bytes fills it. From then on each
//   32,767-byte write fills it but for the byte before it.
// - 1 KiB: a fresh connection's first read of 1 KiB takes the request line (a long query brings it up to
//   size), Host and the first line's first byte; each 1,023-byte write then fills the buffer likewise.
const firstRequest = `${OPENING}${paddingFields(45_575 - OPENING.length - 2)}\r\n`;
export const FLOORS = {
  '32 KiB': {
    opening: [firstRequest.slice(0, -2), `\r\n${OPENING}${paddingFields(20_000 - OPENING.length - 1)}`],
    firstLine: 32_768 - 20_000,
    lineBytes: 32_767,
    lines: 97,
  },
  '1 KiB': {
    opening: [`GET /html/style.css?${'q'.repeat(1024 - 'GET /html/style.css? HTTP/1.1\r\nHost: x\r\n'.length - 1)} HTTP/1.1\r\nHost: x\r\n`],
    firstLine: 1_023,
    lineBytes: 1_023,
    lines: 98,
  },
};

// The writes of a floor: the opening, its last write with the first line's first byte, then each line's
// rest with the next one's first byte (the byte after the last line begins one that never ends).
export function alignedWrites({ opening, firstLine, lineBytes, lines }) {
  const text = fieldLine(firstLine) + fieldLine(lineBytes).repeat(lines) + 'X';
  const writes = [...opening.slice(0, -1), opening.at(-1) + text[0]];
  for (let end = 1, size = firstLine; end < text.length; end += size, size = lineBytes) writes.push(text.slice(end, end + size));
  return writes;
}

// Every peer of a floor sends the same bytes: made once.
const made = new Map();
const writesOf = (floor) => made.get(floor) ?? made.set(floor, alignedWrites(FLOORS[floor]).map((w) => Buffer.from(w, 'latin1'))).get(floor);

const pace = () => new Promise((resolve) => setTimeout(resolve, 50 + Math.random() * 50));

// One peer of `floor` on 127.0.0.1:`port`; resolves once it has connected. `sent` resolves once every
// line is out (true) or the connection ended first (false); `ended` once the server has ended it;
// `answers()` the answers it got, the first request's among them.
export function alignedLinesPeer(port, floor, { connectTimeoutMs = 10_000 } = {}) {
  const writes = writesOf(floor);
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
      resolve({ sent, ended, answers: () => parseAnswers(Buffer.concat(received), []).answers, close: () => socket.destroy() });
    });
  });
}
