// A large request body through 127.0.0.1:PORT: one kept-alive connection sends a POST of TARGET with a
// body of BYTES (Content-Length), as fast as loopback takes it, and then a GET of /html/style.css. The
// GET's answer on the same connection shows that the server read the whole body rather than dropping the
// connection. Prints "<seconds from the first byte of the body to the GET's answer> <POST's status>", or
// "- <what happened>" where the answers do not both come within a minute.
import { connect } from 'node:net';
import { parseAnswers } from '../../tests/support/raw-http.mjs';

const [port, bytes, target = '/html/style.css'] = process.argv.slice(2).map((v, i) => (i < 2 ? Number(v) : v));
const GIVE_UP_MS = 60_000;
const chunk = Buffer.alloc(1 << 20, 'b');

const socket = connect({ host: '127.0.0.1', port });
let received = Buffer.alloc(0);
let closed = false;
// Called on every byte that comes and on the close.
let wake = () => {};
socket.on('data', (data) => { received = Buffer.concat([received, data]); wake(); });
socket.on('close', () => { closed = true; wake(); });
socket.on('error', () => {});
const answers = () => parseAnswers(received, []).answers;
const report = (line) => { console.log(line); socket.destroy(); process.exit(0); };
setTimeout(() => report(`- ${answers().length} of 2 answers within ${GIVE_UP_MS / 1000} s`), GIVE_UP_MS);
await new Promise((resolve) => socket.once('connect', resolve));

socket.write(`POST ${target} HTTP/1.1\r\nHost: x\r\nContent-Length: ${bytes}\r\n\r\n`);
const started = process.hrtime.bigint();
for (let sent = 0; sent < bytes && !closed; sent += chunk.length) {
  if (socket.write(sent + chunk.length <= bytes ? chunk : chunk.subarray(0, bytes - sent))) continue;
  await new Promise((resolve) => {
    wake = resolve;
    socket.once('drain', resolve);
  });
  socket.removeAllListeners('drain');
}
socket.write('GET /html/style.css HTTP/1.1\r\nHost: x\r\n\r\n');
while (answers().length < 2 && !closed) await new Promise((resolve) => { wake = resolve; });
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
const [post, get] = answers();
if (get?.status !== 200) report(`- closed after ${answers().length} of 2 answers${post ? ` (POST: ${post.status})` : ''}`);
report(`${seconds.toFixed(3)} ${post.status}`);
