// Opens COUNT TCP connections to 127.0.0.1:PORT and holds them open, idle, until it is stopped.
// Prints "holding N" once all are open.
import { connect } from 'node:net';

const [port, count] = process.argv.slice(2).map(Number);
const sockets = [];
let open = 0;

function openOne() {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { open++; resolve(); });
    socket.once('error', reject);
    socket.on('close', () => { open--; });
    sockets.push(socket);
  });
}

for (let i = 0; i < count; i += 500) {
  await Promise.all(Array.from({ length: Math.min(500, count - i) }, openOne));
}
console.log(`holding ${open}`);
process.on('SIGTERM', () => {
  console.log(`still open at the end: ${open}`);
  for (const s of sockets) s.destroy();
  process.exit(0);
});
setInterval(() => {}, 1 << 30);
