// Peers of zolk-held-peers (tests/server/held_peers.cpp) kept open on 127.0.0.1:PORT: each writes the
// request `repeat` times on connecting and never reads. Each `grow(n)` starts a process of n more peers;
// once a second every process is asked what it holds, and as many peers as the server has closed open
// again in a new process, while none is still connecting; a process whose peers are all closed ends.
// Separate processes, so that the peers take none of the benchmark's own descriptors.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHeldPeers } from '../../tests/support/held-peers.mjs';

const EVERY_MS = 1000;
const REPORT_WAIT_MS = 2000;

export function heldPool(port, request, { repeat = 1 } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'zolk-held-pool-'));
  const file = join(folder, 'request');
  writeFileSync(file, request, 'latin1');
  // Each process: its size, whether its peers have all connected and written, what it last reported.
  const batches = [];
  let target = 0;
  let opened = 0;
  let closedByRetired = 0;
  let neverConnected = 0;
  let stopped = false;

  // Resolves once the process's peers have all connected and written, or it has ended.
  function start(size) {
    const batch = { size, holding: false, last: { open: size, closedByServer: 0 } };
    batches.push(batch);
    opened += size;
    return new Promise((resolve) => {
      startHeldPeers(port, size, file, { repeat }).then((peers) => {
        batch.peers = peers;
        if (stopped) peers.proc.kill('SIGKILL');
        peers.held.then(() => {
          batch.holding = true;
          resolve();
        });
        // Ended of itself: connecting failed (the server took no more peers, say), and the peers it had
        // went with it.
        peers.exited.then(() => {
          resolve();
          if (!batches.includes(batch)) return;
          if (!batch.holding) neverConnected += batch.size;
          retire(batch, batch.holding ? batch.last.closedByServer : 0);
        });
      }, () => {
        // Not even started (no descriptors left for its pipes, say).
        neverConnected += batch.size;
        retire(batch, 0);
        resolve();
      });
    });
  }

  function retire(batch, closed) {
    batches.splice(batches.indexOf(batch), 1);
    closedByRetired += closed;
    batch.peers?.proc.stdin.end();
  }

  // A late answer still lands, before those asked after it.
  const report = (batch) => new Promise((resolve) => {
    const timer = setTimeout(resolve, REPORT_WAIT_MS);
    batch.peers.report().then(({ open, closedByServer }) => {
      batch.last = { open, closedByServer };
      clearTimeout(timer);
      resolve();
    });
  });

  // Asks every process that holds its peers what it holds now.
  async function refresh() {
    const settled = batches.filter((batch) => batch.holding);
    await Promise.all(settled.map(report));
    for (const batch of settled) if (batch.last.open === 0 && batches.includes(batch)) retire(batch, batch.last.closedByServer);
  }

  const open = () => batches.reduce((sum, batch) => sum + (batch.holding ? batch.last.open : 0), 0);
  const connecting = () => batches.reduce((sum, batch) => sum + (batch.holding ? 0 : batch.size), 0);
  const closedByServer = () => closedByRetired + batches.reduce((sum, batch) => sum + batch.last.closedByServer, 0);

  (async () => {
    while (!stopped) {
      await new Promise((resolve) => setTimeout(resolve, EVERY_MS));
      await refresh();
      // A server that takes no peers gets one process at a time.
      if (!stopped && !connecting() && open() < target) start(target - open());
    }
  })();

  return {
    grow: (count) => {
      target += count;
      return start(count);
    },
    refresh,
    closedByServer,
    seen: () => ({ open: open(), connecting: connecting(), opened, 'closed by the server': closedByServer(), 'never connected': neverConnected }),
    // Resolves once every process has ended.
    stop: () => {
      stopped = true;
      for (const batch of batches) batch.peers?.proc.kill('SIGKILL');
      rmSync(folder, { recursive: true, force: true });
      return Promise.all(batches.map((batch) => batch.peers?.exited));
    },
  };
}
