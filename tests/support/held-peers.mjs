// Peers of zolk-held-peers (tests/server/held_peers.cpp): TCP connections with a small receive buffer and
// segment size, so that what the server sends them stays with the server rather than in the kernel, each
// writing a request text and then reading at a set rate, or never.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { BUILD_DIR } from './tree.mjs';
import { startProcess } from './process.mjs';

export const HELD_PEERS_BIN = process.env.ZOLK_HELD_PEERS ?? join(BUILD_DIR, 'tests/server/zolk-held-peers');

// Starts a process of `count` peers on 127.0.0.1:`port` that each send the request in `file` `repeat`
// times, one after the other or `connectEvery` ms apart. Resolves to the started process (see
// startProcess) with `held`, which resolves once its peers have all connected and sent it, and
// `report()`, which resolves to what they have seen: how many are open, how many the server has ended
// (`closedByServer`), and the bytes each has received. With `keptPrefix` each peer keeps what it reads in
// the file of that name followed by its index.
export async function startHeldPeers(port, count, file, { receiveBuffer = 4096, readRate = 0, repeat = 1, connectEvery = 0, keptPrefix } = {}) {
  const peers = await startProcess(HELD_PEERS_BIN, [String(port), String(count), file,
    '--receive-buffer', String(receiveBuffer), '--read-rate', String(readRate), '--repeat', String(repeat),
    '--connect-every', String(connectEvery), ...(keptPrefix ? ['--keep-received', keptPrefix] : [])],
  { stdio: ['pipe', 'pipe', 'pipe'] });
  // A question to a process that has ended goes nowhere.
  peers.proc.stdin.on('error', () => {});
  const waiting = [];
  let holding;
  const held = new Promise((resolve) => { holding = resolve; });
  createInterface({ input: peers.proc.stdout }).on('line', (line) => {
    if (line.startsWith('holding')) holding();
    else if (line.startsWith('{')) waiting.shift()?.(JSON.parse(line));
  });
  return {
    ...peers,
    held,
    report: () => new Promise((resolve) => {
      waiting.push(resolve);
      peers.proc.stdin.write('report\n');
    }),
  };
}

// `count` peers that each send `request` (see startHeldPeers for the options); resolves once they have
// all connected and sent it. `report()` as startHeldPeers gives it; `close()` ends them all. With
// `keepReceived`, `received(i)` gives the bytes that peer `i` has read, as far as the last report counts.
export async function heldPeers(port, count, request, { keepReceived = false, ...options } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'zolk-held-peers-'));
  const file = join(folder, 'request');
  writeFileSync(file, request, 'latin1');
  const keptPrefix = keepReceived ? join(folder, 'received-') : undefined;
  const peers = await startHeldPeers(port, count, file, { ...options, keptPrefix });
  const died = peers.exited.then(({ code }) => { throw new Error(`zolk-held-peers ended (${code}): ${peers.stderr()}`); });
  await Promise.race([peers.held, died]);
  return {
    report: peers.report,
    received: (i) => readFileSync(`${keptPrefix}${i}`),
    close: async () => {
      peers.proc.stdin.end();
      await peers.exited;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
