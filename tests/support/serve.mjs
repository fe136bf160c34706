// Our own local server (the developer tool zolk-serve) on a free loopback port, serving the embedded tree.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { SERVE_BIN } from './tree.mjs';
import { waitForPort } from './ports.mjs';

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
  const proc = spawn(SERVE_BIN, [String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (c) => { output += c; });
  proc.stderr.on('data', (c) => { output += c; });
  await waitForPort(port, { process: proc, what: () => output });
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    output: () => output,
    async close() {
      if (proc.exitCode !== null) return;
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
    },
  };
}
