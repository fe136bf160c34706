// The shell built with the page probe (zolk-probed): scripts sent through its socket run in the window's
// page, in the shell's own web engine.
import { connect } from 'node:net';
import { join } from 'node:path';
import { BUILD_DIR } from '../support/tree.mjs';
import { until } from '../support/until.mjs';
import { shellEnvironment, startShell, waitForWindow } from './shell.mjs';

export const PROBED_BIN = join(BUILD_DIR, 'tests/shell/zolk-probed');

// Runs a function body in the window's page and gives back its (awaited) result.
function inPage(socketPath, body) {
  return new Promise((resolve, reject) => {
    const socket = connect(socketPath);
    const chunks = [];
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', reject);
    socket.on('end', () => {
      const frame = Buffer.concat(chunks).toString('utf8');
      const reply = JSON.parse(frame.slice(frame.indexOf('\n') + 1));
      if ('error' in reply) reject(new Error(`in the page: ${reply.error}`));
      else resolve(reply.value);
    });
    socket.write(`${Buffer.byteLength(body)}\n${body}`);
  });
}

// zolk-probed in the scratch `home` on `display`, with `env` added to its environment; ready once its window
// is there and the probe answers (it listens once the web view is made). `page(body)` runs a script.
export async function startProbedShell(home, display, env = {}) {
  const socketPath = join(home.dir, 'page-probe.sock');
  const shell = await startShell({ ...shellEnvironment(home, { display }), ZOLK_PAGE_PROBE: socketPath, ...env }, PROBED_BIN);
  try {
    const window = await waitForWindow(display);
    const page = (body) => inPage(socketPath, body);
    await until(() => page('return true').catch(() => false), { timeoutMs: 30000, what: () => 'the page probe' });
    return { shell, window, page };
  } catch (error) {
    await shell.stop();
    throw error;
  }
}
