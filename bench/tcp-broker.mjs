// Mosquitto with its TCP listener alone, for the browser benchmarks; a bridge takes the WebSocket address
// (the broker's own WebSocket listener stalls once a slow reader lets a few hundred KB queue up).
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProcess } from '../tests/support/process.mjs';

export async function startTcpBroker() {
  const dir = mkdtempSync(join(tmpdir(), 'zolk-bench-broker-'));
  writeFileSync(join(dir, 'mosquitto.conf'), 'persistence false\nallow_anonymous true\nlistener 18830 127.0.0.1\n');
  const broker = await startProcess('mosquitto', ['-c', join(dir, 'mosquitto.conf')], { stdio: 'ignore', ports: [18830] });
  return {
    tcpPort: 18830,
    async close() {
      await broker.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
