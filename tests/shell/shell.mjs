// Runs the built shell in a scratch home of its own (user data, caches, settings), on a given X display,
// and drives its window through the zolk-xwin X11 client.
import { execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD_DIR, SHELL_VERSION } from '../support/tree.mjs';
import { probe } from '../support/ports.mjs';
import { startProcess } from '../support/process.mjs';
import { until } from '../support/until.mjs';

export const SHELL_BIN = join(BUILD_DIR, 'shell/zolk');
export const XWIN_BIN = join(BUILD_DIR, 'tests/shell/zolk-xwin');
export const TITLE = `Z-OLK 设备管理 v${SHELL_VERSION}`;

const run = promisify(execFile);

// A scratch home; `keep` lets a second run of the shell find what the first left there.
export function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), 'zolk-shell-'));
  for (const sub of ['home', 'data', 'cache', 'config', 'runtime']) mkdirSync(join(dir, sub), { mode: 0o700 });
  return { dir, dataHome: join(dir, 'data'), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function shellEnvironment(home, { display } = {}) {
  const env = { ...process.env };
  for (const name of ['AppData', 'DISPLAY', 'WAYLAND_DISPLAY', 'XDG_DATA_HOME', 'XDG_SESSION_TYPE', 'DBUS_SESSION_BUS_ADDRESS']) delete env[name];
  Object.assign(env, {
    HOME: join(home.dir, 'home'),
    XDG_DATA_HOME: home.dataHome,
    XDG_CACHE_HOME: join(home.dir, 'cache'),
    XDG_CONFIG_HOME: join(home.dir, 'config'),
    XDG_RUNTIME_DIR: join(home.dir, 'runtime'),
  });
  if (display) env.DISPLAY = display;
  return env;
}

export async function startShell(env, program = SHELL_BIN) {
  const shell = await startProcess(program, [], { env });
  return { ...shell, stop: () => shell.stop('SIGKILL') };
}

async function xwin(display, args) {
  const { stdout } = await run(XWIN_BIN, args, { env: { ...process.env, DISPLAY: display } });
  return JSON.parse(stdout);
}

export const waitForWindow = (display, title = TITLE, timeoutMs = 15000) => xwin(display, ['wait', title, String(timeoutMs)]);
export const windowInfo = (display, id) => xwin(display, ['info', String(id)]);
export const windowIcon = (display, id) => xwin(display, ['icon', String(id)]);
// Every different description of the window seen over `ms`.
export const watchWindow = (display, id, ms) => xwin(display, ['watch', String(id), String(ms)]);
export const closeWindow = (display, id) => run(XWIN_BIN, ['close', String(id)], { env: { ...process.env, DISPLAY: display } });

// A test that needs the shell on a given port waits until nothing holds it: a shell of an earlier run
// still ending then shows as such, not as the server answering on the next port.
export const waitUntilFree = (port, timeoutMs = 10000) =>
  until(async () => !(await probe(port)), { timeoutMs, what: `port ${port} to be free` });

// The shell's exit code and signal once it has ended (with `outputRead`, and its output has been read to
// the end); fails if it is still running after `ms`.
export async function exitedWithin(shell, ms, { outputRead = false } = {}) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still running after ${ms} ms: ${shell.stderr()}`)), ms);
  });
  return Promise.race([outputRead ? shell.closed : shell.exited, late]).finally(() => clearTimeout(timer));
}
