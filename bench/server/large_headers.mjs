// Requests with one large header part through 127.0.0.1:PORT: REQUESTS of them over CONNECTIONS kept-alive
// connections, each connection sending its next request once the answer to the one before is complete.
// KIND "field" is a GET of /html/style.css with one header field whose value is BYTES long (answered 200);
// "query" is a GET of /html with a query of BYTES letters (answered 301, the query in its Location).
// Prints "<answers> <seconds>", or "- <what happened>" where they do not all come within a minute.
import { connect } from 'node:net';
import { parseAnswers } from '../../tests/support/raw-http.mjs';

const [port, kind, bytes, requests = 1400, connections = 4] = process.argv.slice(2).map((v, i) => (i === 1 ? v : Number(v)));
const GIVE_UP_MS = 60_000;
const request = {
  field: () => `GET /html/style.css HTTP/1.1\r\nHost: x\r\nX-Padding: ${'p'.repeat(bytes)}\r\n\r\n`,
  query: () => `GET /html?${'q'.repeat(bytes)} HTTP/1.1\r\nHost: x\r\n\r\n`,
}[kind]?.();
const status = { field: 200, query: 301 }[kind];
if (!request) throw new Error(`unknown kind ${kind}`);

const report = (line) => { console.log(line); process.exit(0); };
setTimeout(() => report(`- not all ${requests} answers within ${GIVE_UP_MS / 1000} s`), GIVE_UP_MS);

// One connection's share of the requests, one at a time; resolves to how many were answered.
function run(count) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    let received = Buffer.alloc(0);
    let answered = 0;
    const finish = (why) => {
      socket.destroy();
      if (why) report(`- ${why}`);
      resolve(answered);
    };
    socket.on('error', (error) => finish(`connection failed: ${error.message}`));
    socket.on('close', () => answered < count && finish(`closed after ${answered} answers`));
    socket.on('data', (data) => {
      received = received.length ? Buffer.concat([received, data]) : data;
      const { answers, rest } = parseAnswers(received, []);
      received = rest;
      for (const answer of answers) {
        if (answer.status !== status) return finish(`answered ${answer.status}, not ${status}`);
        if (++answered === count) return finish();
        socket.write(request);
      }
    });
    socket.once('connect', () => socket.write(request));
  });
}

const started = process.hrtime.bigint();
const shares = Array.from({ length: connections }, (_, i) => Math.floor((requests + i) / connections));
const answered = (await Promise.all(shares.map(run))).reduce((a, b) => a + b, 0);
report(`${answered} ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(3)}`);
