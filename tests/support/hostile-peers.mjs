// Peers that try to make an HTTP server hold memory, over real sockets: the server memory suite and the
// server benchmark's hostile mix open them. Each resolves once its traffic is in place and gives back a
// `close()`; what the server answered, where it answered, is in `answer` (as the raw test client parses
// answers: status, headers, body).
import { connect } from 'node:net';
import { parseAnswers } from '../server/raw_http.mjs';

const KB = 1024;

const CHUNKED_POST = 'POST /html/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n';

// Bytes that never end a request, after the opening that puts the parser where they do their harm.
export const STREAMS = {
  'chunk extension': { opening: `${CHUNKED_POST}1;`, filler: 'e'.repeat(64 * KB) },
  'chunk-size line': { opening: `${CHUNKED_POST}1`, filler: '0'.repeat(64 * KB) },
  'trailer section': { opening: `${CHUNKED_POST}0\r\n`, filler: `X-Trailer: ${'t'.repeat(64 * KB - 14)}\r\n` },
};

// Header fields of `bytes` in all, each well inside the field store's limit.
export function paddingFields(bytes) {
  const field = (size) => `X-Pad: ${'p'.repeat(size - 9)}\r\n`;
  const whole = Math.floor(bytes / (60 * KB));
  const rest = bytes - whole * 60 * KB;
  return field(60 * KB).repeat(whole) + (rest > 9 ? field(rest) : '');
}

// A Range value of `parts` one-byte ranges at the start of the file.
export const manyRanges = (parts) => `bytes=${Array(parts).fill('0-0').join(',')}`;

// Opens `count` peers, `inFlight` at a time, so that their requests are read as they would be by a server
// under a steady stream of them; resolves to the peers.
export async function openMany(count, inFlight, openOne) {
  const peers = [];
  for (let i = 0; i < count; i += inFlight) {
    peers.push(...await Promise.all(Array.from({ length: Math.min(inFlight, count - i) }, openOne)));
  }
  return peers;
}

function open(port) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

// The first answer in `data`, once it is whole (an answer without a length: once its head is).
const firstAnswer = (data) => parseAnswers(data, []).answers[0];

// Follows what the server sends on `socket`: `answered` resolves with the first answer, `ended` when the
// server has ended its side.
function follow(socket) {
  let data = Buffer.alloc(0);
  let answer;
  let onAnswer;
  const answered = new Promise((resolve) => { onAnswer = resolve; });
  const ended = new Promise((resolve) => {
    socket.once('end', resolve);
    socket.once('close', resolve);
  });
  socket.on('data', (chunk) => {
    if (answer) return;
    data = Buffer.concat([data, chunk]);
    answer = firstAnswer(data);
    if (answer) onAnswer(answer);
  });
  socket.on('error', () => {});
  return { answered, ended };
}

// Resolves once the socket has taken `text`, or has closed.
async function writeAll(socket, text) {
  if (socket.destroyed || socket.write(text)) return;
  await new Promise((resolve) => {
    const done = () => {
      socket.off('drain', done);
      socket.off('close', done);
      resolve();
    };
    socket.on('drain', done);
    socket.on('close', done);
  });
}

// Sends the stream's opening, then its filler until the server answers or `offered` bytes have gone, as
// fast as the socket takes them or at `bytesPerSecond`.
export async function streamUntilAnswered(port, kind, { offered = 32 * 1024 * KB, bytesPerSecond } = {}) {
  const { opening, filler } = STREAMS[kind];
  const socket = await open(port);
  const { answered, ended } = follow(socket);
  let answer;
  answered.then((first) => { answer = first; });
  let sent = 0;
  await writeAll(socket, opening);
  while (!answer && sent < offered && !socket.destroyed) {
    await writeAll(socket, filler);
    sent += filler.length;
    // The socket may take each write at once: let the server's answer in between.
    await new Promise((resolve) => (bytesPerSecond ? setTimeout(resolve, (1000 * filler.length) / bytesPerSecond) : setImmediate(resolve)));
  }
  const endedInTime = await Promise.race([ended.then(() => true), new Promise((r) => setTimeout(r, 2000, false))]);
  return { answer, sent, ended: endedInTime, close: () => socket.destroy() };
}

// One GET with `headerBytes` of padding, its answer read, then the connection held idle.
export async function largeRequestThenIdle(port, headerBytes, target = '/html/style.css') {
  const socket = await open(port);
  const { answered } = follow(socket);
  socket.write(`GET ${target} HTTP/1.1\r\nHost: x\r\n${paddingFields(headerBytes)}\r\n`);
  const answer = await answered;
  return { answer, close: () => socket.destroy() };
}

// A many-part Range request for `target` from a peer that never reads the answer.
export async function rangesNeverRead(port, parts, target = '/html/libs/vue.esm-browser.js') {
  const socket = await open(port);
  socket.pause();
  socket.on('error', () => {});
  await writeAll(socket, `GET ${target} HTTP/1.1\r\nHost: x\r\nRange: ${manyRanges(parts)}\r\n\r\n`);
  return {
    socket,
    // Reads the whole answer after all, for its bytes.
    readAll: () => new Promise((resolve) => {
      let data = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        data = Buffer.concat([data, chunk]);
        const answer = firstAnswer(data);
        if (answer) resolve(answer);
      });
      socket.resume();
    }),
    close: () => socket.destroy(),
  };
}

// `bytes` of a request header that is never finished; resolves once they are sent, or once the server
// has answered instead of taking them all.
export async function unfinishedHeader(port, bytes) {
  const socket = await open(port);
  const { answered } = follow(socket);
  let answer;
  answered.then((first) => { answer = first; });
  const sending = writeAll(socket, `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${paddingFields(bytes)}`);
  await Promise.race([sending, answered]);
  return { get answer() { return answer; }, answered, close: () => socket.destroy() };
}
