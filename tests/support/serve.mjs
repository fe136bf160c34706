// Our own local server (the developer tool zolk-serve) on a free loopback port, serving the embedded tree.
import { createServer } from 'node:net';
import { SERVE_BIN } from './tree.mjs';
import { startProcess } from './process.mjs';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function startServer() {
  const port = await freePort();
  const server = await startProcess(SERVE_BIN, [String(port)], { ports: [port] });
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    pid: server.proc.pid,
    output: server.output,
    close: () => server.stop(),
  };
}
