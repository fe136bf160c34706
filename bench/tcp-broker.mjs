// Mosquitto with its TCP listener alone, for the browser benchmarks; a bridge takes the WebSocket address
// (the broker's own WebSocket listener stalls once a slow reader lets a few hundred KB queue up).
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitForPort } from '../tests/support/ports.mjs';

export async function startTcpBroker() {
  const dir = mkdtempSync(join(tmpdir(), 'zolk-bench-broker-'));
  writeFileSync(join(dir, 'mosquitto.conf'), 'persistence false\nallow_anonymous true\nlistener 18830 127.0.0.1\n');
  const proc = spawn('mosquitto', ['-c', join(dir, 'mosquitto.conf')], { stdio: 'ignore' });
  await waitForPort(18830, { process: proc });
  return {
    tcpPort: 18830,
    async close() {
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
