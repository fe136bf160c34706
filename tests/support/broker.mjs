// A real Mosquitto broker for the tests, started from tests/support/mosquitto.conf in a scratch folder.
// Anonymous clients are let in; `user` with `password` is the one named login; any other login is refused.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { probe } from './ports.mjs';
import { startProcess } from './process.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export const BROKER_WS_URL = 'ws://127.0.0.1:8083/mqtt';
export const BROKER_TCP_PORT = 18830;
export const BROKER_LOGIN = { username: 'operator', password: 'test-only-secret' };

export async function startBroker() {
  const dir = mkdtempSync(join(tmpdir(), 'zolk-broker-'));
  // Mosquitto drops root for its own user: the folder must be readable, the password file named in full.
  chmodSync(dir, 0o755);
  const conf = readFileSync(join(here, 'mosquitto.conf'), 'utf8').replace(/^password_file .*$/m, `password_file ${join(dir, 'passwd')}`);
  writeFileSync(join(dir, 'mosquitto.conf'), conf);
  execFileSync('mosquitto_passwd', ['-b', '-c', join(dir, 'passwd'), BROKER_LOGIN.username, BROKER_LOGIN.password]);
  chmodSync(join(dir, 'passwd'), 0o644);
  // Every run of the broker, restarts included: the log is what they all said.
  const runs = [];

  async function start() {
    // A leftover broker on these ports would answer in our place and hide every fault.
    for (const port of [8083, BROKER_TCP_PORT]) {
      if (await probe(port)) throw new Error(`port ${port} is already in use: another broker is running`);
    }
    runs.push(await startProcess('mosquitto', ['-c', join(dir, 'mosquitto.conf')], {
      cwd: dir, stdio: ['ignore', 'ignore', 'pipe'], ports: [8083, BROKER_TCP_PORT],
    }));
  }

  async function stop() {
    await runs.at(-1)?.stop();
  }

  await start();
  return {
    url: BROKER_WS_URL,
    tcpPort: BROKER_TCP_PORT,
    login: BROKER_LOGIN,
    log: () => runs.map((run) => run.stderr()).join(''),
    stop,
    async restart() { await stop(); await start(); },
    async close() { await stop(); rmSync(dir, { recursive: true, force: true }); },
  };
}
