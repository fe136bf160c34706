// Peers that try to make an HTTP server hold memory or descriptors, over real sockets: the server memory
// and descriptor suites and the server benchmark's hostile mix open them. Each resolves once its traffic
// is in place and gives back a `close()`; what the server answered, where it answered, is in `answer`
// (as the raw test client parses answers: status, headers, body).
import { connect } from 'node:net';
import { parseAnswers } from './raw-http.mjs';

const KB = 1024;

const CHUNKED_POST = 'POST /html/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n';

// Bytes that never end a request, after the opening that puts the parser where they do their harm.
export const STREAMS = {
  'chunk extension': { opening: `${CHUNKED_POST}1;`, filler: 'e'.repeat(64 * KB) },
  'chunk-size line': { opening: `${CHUNKED_POST}1`, filler: '0'.repeat(64 * KB) },
  'trailer section': { opening: `${CHUNKED_POST}0\r\n`, filler: `X-Trailer: ${'t'.repeat(64 * KB - 14)}\r\n` },
};

// One header field line of `size` bytes, line end included.
const paddingLine = (size) => `X-Pad: ${'p'.repeat(size - 9)}\r\n`;

// Header fields of `bytes` in all, each well inside the field store's limit.
export function paddingFields(bytes) {
  const whole = Math.floor(bytes / (60 * KB));
  const rest = bytes - whole * 60 * KB;
  return paddingLine(60 * KB).repeat(whole) + (rest > 9 ? paddingLine(rest) : '');
}

// `count` header fields as small as a field can be ("a:" and its line end, four bytes each).
export const tinyFields = (count) => 'a:\r\n'.repeat(count);

// A Range value of `parts` one-byte ranges at the start of the file.
export const manyRanges = (parts) => `bytes=${Array(parts).fill('0-0').join(',')}`;

// A GET of `target`, kept alive.
export const getRequest = (target) => `GET ${target} HTTP/1.1\r\nHost: x\r\n\r\n`;

// Opens `count` peers, `inFlight` at a time, so that their requests are read as they would be by a server
// under a steady stream of them; resolves to the peers.
export async function openMany(count, inFlight, openOne) {
  const peers = [];
  for (let i = 0; i < count; i += inFlight) {
    peers.push(...await Promise.all(Array.from({ length: Math.min(inFlight, count - i) }, openOne)));
  }
  return peers;
}

// With `allowHalfOpen` the peer keeps its side open after the server has ended its own, as a hostile
// peer may, instead of closing in turn.
function open(port, { allowHalfOpen = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port, allowHalfOpen });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });
}

// Follows what the server sends on `socket`: `answer(n)` resolves with its n-th answer (from 0) once it is
// whole (an answer without a length: once its head is), `ended` once the server has ended its side or the
// connection has closed; `received` counts the bytes that came. Answers of megabytes are parsed once
// their bytes are all there, not at every chunk.
function follow(socket) {
  const answers = [];
  const waiting = [];
  let data = Buffer.alloc(0);
  const chunks = [];
  let size = 0;
  let needed = 0;
  const followed = {
    received: 0,
    answers,
    answer: (n) => (n < answers.length ? Promise.resolve(answers[n]) : new Promise((resolve) => waiting.push({ n, resolve }))),
    ended: new Promise((resolve) => {
      socket.once('end', resolve);
      socket.once('close', resolve);
    }),
  };
  socket.on('data', (chunk) => {
    followed.received += chunk.length;
    chunks.push(chunk);
    size += chunk.length;
    if (size < needed) return;
    data = Buffer.concat([data, ...chunks.splice(0)]);
    const parsed = parseAnswers(data, []);
    answers.push(...parsed.answers);
    data = Buffer.from(parsed.rest);
    size = data.length;
    const headEnd = data.indexOf('\r\n\r\n', 0, 'latin1');
    const length = headEnd < 0 ? undefined : /\r\ncontent-length: *(\d+)/i.exec(data.toString('latin1', 0, headEnd))?.[1];
    needed = length === undefined ? 0 : headEnd + 4 + Number(length);
    for (const wait of waiting.filter(({ n }) => n < answers.length)) {
      waiting.splice(waiting.indexOf(wait), 1);
      wait.resolve(answers[wait.n]);
    }
  });
  socket.on('error', () => {});
  return followed;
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
  const { answer: nth, ended } = follow(socket);
  let answer;
  nth(0).then((first) => { answer = first; });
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

// `requests` sent in turn on one connection, each once the answer to the one before it is read, then the
// connection held idle; `answer` is the last answer, `ended` resolves once the server has ended it. Where
// the server ends it before answering them all, `answers` has those it answered.
export async function requestsThenIdle(port, requests) {
  const socket = await open(port);
  const { answer, ended } = follow(socket);
  const answers = [];
  for (const text of requests) {
    socket.write(text);
    const next = await Promise.race([answer(answers.length), ended.then(() => undefined)]);
    if (!next) break;
    answers.push(next);
  }
  return { answers, answer: answers.at(-1), ended, close: () => socket.destroy() };
}

// One GET with `headerBytes` of padding, its answer read, then the connection held idle.
export function largeRequestThenIdle(port, headerBytes, target = '/html/style.css') {
  return requestsThenIdle(port, [`GET ${target} HTTP/1.1\r\nHost: x\r\n${paddingFields(headerBytes)}\r\n`]);
}

// `text` from a peer that never reads what the server answers.
export async function requestNeverRead(port, text) {
  const socket = await open(port);
  socket.pause();
  socket.on('error', () => {});
  // A reset from the server may end the socket while it is paused, before anyone follows it.
  const closed = new Promise((resolve) => socket.once('close', resolve));
  await writeAll(socket, text);
  return {
    socket,
    // Reads the whole answer after all, for its bytes; undefined where the server only ends the connection.
    readAll: () => {
      const followed = follow(socket);
      socket.resume();
      return Promise.race([followed.answer(0), Promise.race([followed.ended, closed]).then(() => followed.answers[0])]);
    },
    close: () => socket.destroy(),
  };
}

// A many-part Range request for `target` from a peer that never reads the answer.
export const rangesNeverRead = (port, parts, target = '/html/libs/vue.esm-browser.js') =>
  requestNeverRead(port, `GET ${target} HTTP/1.1\r\nHost: x\r\nRange: ${manyRanges(parts)}\r\n\r\n`);

// The redirect of /html with a query of `bytes` quotes, each of which its page escapes to five bytes,
// from a peer that never reads it.
export const redirectNeverRead = (port, bytes) => requestNeverRead(port, getRequest(`/html?${'"'.repeat(bytes)}`));

// `text` sent and then nothing more, the connection kept open whatever the server answers; resolves once
// it is sent, or once the server has answered instead of taking it all. `answer` is the server's first
// answer, where it has come; `endedByServer` whether the server has ended the connection (with an answer
// or without).
async function sendThenWait(port, text) {
  const socket = await open(port, { allowHalfOpen: true });
  const followed = follow(socket);
  let answer;
  let closed = false;
  let endedByServer = false;
  const answered = followed.answer(0).then((first) => { answer = first; return first; });
  followed.ended.then(() => { endedByServer = !closed; });
  await Promise.race([writeAll(socket, text), answered]);
  return {
    get answer() { return answer; },
    get endedByServer() { return endedByServer; },
    answered,
    ended: followed.ended,
    close: () => {
      closed = true;
      socket.destroy();
    },
  };
}

// `bytes` of a request header that is never finished.
export const unfinishedHeader = (port, bytes) =>
  sendThenWait(port, `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${paddingFields(bytes)}`);

// A POST of `target` whose header (with `fields`) is whole but whose body of `length` bytes never comes.
export const bodyNeverSent = (port, target, fields, length) =>
  sendThenWait(port, `POST ${target} HTTP/1.1\r\nHost: x\r\nContent-Length: ${length}\r\n${fields}\r\n`);

// A connection that has sent nothing (yet): `send(text)` sends on it, `answer(n)` and `ended` as for
// follow(), `endedByServer` once the server has ended it without the peer closing first.
export async function silentPeer(port) {
  const socket = await open(port);
  const followed = follow(socket);
  const peer = {
    socket,
    endedByServer: false,
    get received() { return followed.received; },
    answer: followed.answer,
    ended: followed.ended,
    send: (text) => socket.write(text),
    close: () => socket.destroy(),
  };
  socket.once('end', () => { peer.endedByServer = true; });
  return peer;
}

// A request header cut into writes that each end one byte into the line after the last whole one: the
// first `cuts[0]` bytes in, the others at the later cuts. Each line ends one byte before a cut; the header
// ends there, unfinished, or, `finished`, with its blank line after the last line.
function cutHeader(cuts, finished) {
  let text = 'GET /html/style.css HTTP/1.1\r\nHost: x\r\n';
  for (const cut of cuts) text += paddingLine(cut - 1 - text.length);
  text += finished ? '\r\n' : 'X';
  return cuts.map((cut, i) => Buffer.from(text.slice(i ? cuts[i - 1] : 0, i < cuts.length - 1 ? cut : undefined), 'latin1'));
}

// The writes of a header whose field lines meet the server's reads so that each read ends one byte into
// the next line: the parser takes the whole lines into the request (their bytes leave the read buffer) and
// keeps the one byte, too little for it to wait for the header's end. The server reads into `floor` bytes
// (1 KiB, a fresh connection's first read; or 32 KiB, what the read buffer keeps after a request whose end
// came with 20,000 bytes of the next one), and each write fills it to the brim again. `lines` lines in
// all (about `floor` bytes each); `lead` is the bytes of the request sent before the header, `answerAt`
// the index of the header's answer on the connection.
export function alignedWrites(floor, lines, finished = false) {
  if (floor === KB) {
    return { writes: cutHeader(Array.from({ length: lines }, (_, i) => KB + i * (KB - 1)), finished), lead: 0, answerAt: 0 };
  }
  // The request before it: its header grows the read buffer to 64 KiB, with room for its end and then the
  // 20,000 bytes whose reading leaves the buffer at 32 KiB; the next write fills the buffer to its end.
  const before = `GET /html/style.css HTTP/1.1\r\nHost: x\r\n${paddingFields(40 * KB)}`;
  const [first, ...rest] = cutHeader([20_000, ...Array.from({ length: lines - 1 }, (_, i) => floor + i * (floor - 1))], finished);
  return {
    writes: [Buffer.from(before, 'latin1'), Buffer.concat([Buffer.from('\r\n'), first]), ...rest],
    lead: before.length + 2,
    answerAt: 1,
  };
}

// `count` connections that each send an aligned header (see alignedWrites) in lockstep, with no delay: a
// write on every connection, then `handled()` (which resolves once the server has read and handled all it
// was sent), then the next, so that each read takes one write whole. A connection the server has answered
// or ended is written no more. Resolves once the last write is handled; each peer's `sent` is how many of
// the header's bytes it sent, `answer` the header's answer where it came, `sentWhenAnswered` how many of
// them had gone by then, and `endedByServer` whether the server ended the connection.
export async function alignedHeaders(port, count, { floor, lines, finished = false, handled }) {
  const { writes, lead, answerAt } = alignedWrites(floor, lines, finished);
  const peers = await Promise.all(Array.from({ length: count }, async () => {
    const socket = await open(port, { allowHalfOpen: true });
    socket.setNoDelay(true);
    const followed = follow(socket);
    let written = 0;
    let closed = false;
    const peer = {
      get sent() { return written - lead; },
      answer: undefined,
      sentWhenAnswered: undefined,
      endedByServer: false,
      write: (bytes) => new Promise((resolve) => {
        written += bytes.length;
        socket.write(bytes, resolve);
      }),
      close: () => {
        closed = true;
        socket.destroy();
      },
    };
    followed.answer(answerAt).then((answer) => {
      peer.answer = answer;
      peer.sentWhenAnswered = peer.sent;
    });
    followed.ended.then(() => { if (!closed) peer.endedByServer = true; });
    return peer;
  }));
  for (const write of writes) {
    const writing = peers.filter((p) => !p.answer && !p.endedByServer);
    if (!writing.length) break;
    await Promise.all(writing.map((peer) => peer.write(write)));
    await handled();
  }
  return peers;
}
