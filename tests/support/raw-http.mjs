// A raw HTTP/1.x client for tests: sends exact bytes and reads back exact answers, so that what the
// server sends (header lines, bodies, closing) is seen as it is on the wire.
import { connect } from 'node:net';

// Sends `bytes`, then reads until the server closes (or until `count` answers are complete) and parses
// them; `heads` marks the answers (by index) that have no body although they carry a Content-Length.
// `bytes` may be a list of requests: each after the first is sent once one more answer is complete. With
// `timeoutMs` the exchange fails when neither has happened by then, instead of waiting on.
export function exchange(port, bytes, { count = Infinity, heads = [], host = '127.0.0.1', timeoutMs } = {}) {
  const requests = Array.isArray(bytes) ? bytes : [bytes];
  return new Promise((resolve, reject) => {
    const socket = connect({ host, port });
    let data = Buffer.alloc(0);
    let sent = 1;
    let done = false;
    let timer;
    const end = (settle) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      settle();
    };
    const fail = (error) => end(() => reject(error));
    const finish = (closed) => end(() => {
      try {
        const { answers, rest } = parseAnswers(data, heads);
        resolve({ answers, rest, closed, raw: data });
      } catch (error) {
        reject(error);
      }
    });
    if (timeoutMs !== undefined) {
      timer = setTimeout(() => {
        const wanted = count === Infinity ? 'the connection did not end' : `no ${count} answers and no end`;
        fail(new Error(`${wanted} within ${timeoutMs} ms; received ${JSON.stringify(data.toString('latin1', 0, 200))}`));
      }, timeoutMs);
    }
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      const complete = parseAnswers(data, heads).answers.length;
      if (complete >= count) return finish(false);
      while (sent < requests.length && complete >= sent) socket.write(requests[sent++]);
    });
    socket.on('end', () => finish(true));
    socket.on('close', () => finish(true));
    socket.on('error', (error) => (data.length ? finish(true) : fail(error)));
    socket.write(requests[0]);
  });
}

// One request with Connection: close; resolves to the one answer.
export async function request(port, method, target, { headers = {}, body, version = '1.1' } = {}) {
  let head = `${method} ${target} HTTP/${version}\r\nHost: 127.0.0.1\r\nConnection: close\r\n`;
  for (const [name, value] of Object.entries(headers)) head += `${name}: ${value}\r\n`;
  if (body !== undefined) head += `Content-Length: ${Buffer.byteLength(body)}\r\n`;
  const bytes = Buffer.concat([Buffer.from(`${head}\r\n`, 'latin1'), Buffer.from(body ?? '')]);
  const { answers } = await exchange(port, bytes, { heads: method === 'HEAD' ? [0] : [] });
  if (answers.length !== 1) throw new Error(`expected one answer, got ${answers.length}`);
  return answers[0];
}

// The answers complete in `data` and the bytes after them; `heads` as for exchange.
export function parseAnswers(data, heads) {
  const answers = [];
  let offset = 0;
  while (offset < data.length) {
    const end = data.indexOf('\r\n\r\n', offset, 'latin1');
    if (end < 0) break;
    const lines = data.subarray(offset, end).toString('latin1').split('\r\n');
    const [version, status, ...reason] = lines[0].split(' ');
    const headers = {};
    const headerLines = [];
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(':');
      const name = line.slice(0, colon).toLowerCase();
      const value = line.slice(colon + 1).trim();
      headerLines.push(line);
      if (name in headers) throw new Error(`header ${name} twice`);
      headers[name] = value;
    }
    const length = heads.includes(answers.length) ? 0 : Number(headers['content-length'] ?? 0);
    const bodyStart = end + 4;
    if (headers['content-length'] === undefined && !heads.includes(answers.length)) {
      // Without a length the body runs to the close.
      answers.push({ version, status: Number(status), reason: reason.join(' '), headers, headerLines, body: data.subarray(bodyStart) });
      offset = data.length;
      break;
    }
    if (data.length < bodyStart + length) break;
    answers.push({ version, status: Number(status), reason: reason.join(' '), headers, headerLines, body: data.subarray(bodyStart, bodyStart + length) });
    offset = bodyStart + length;
  }
  return { answers, rest: data.subarray(offset) };
}
