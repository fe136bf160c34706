// A private X server (Xvfb) for one test: its own display number, screen size and, where given, the
// Xft.dpi resource that GTK takes the DPI from, and a window manager: openbox, which frames the windows,
// or zolk-xwin's late-frame one, which tells a window its frame only as it maps it.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { XWIN_BIN } from './shell.mjs';

export async function startXvfb({ width = 1920, height = 1080, dpi, windowManager } = {}) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (c) => { log += c; });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdio[3].on('data', (c) => {
      text += c;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    proc.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${log}`)));
  });
  if (dpi !== undefined) execFileSync('xrdb', ['-display', display, '-merge'], { input: `Xft.dpi: ${dpi}\n` });
  let wm = null;
  try {
    if (windowManager === 'openbox') wm = await startWindowManager(display, 'openbox', ['openbox', '--sm-disable'], 'Openbox');
    else if (windowManager === 'late-frame') wm = await startWindowManager(display, 'late-frame', [XWIN_BIN, 'late-frame-wm', ...LATE_FRAME.map(String)], 'zolk-xwin');
    else if (windowManager) throw new Error(`unknown window manager ${windowManager}`);
  } catch (error) {
    proc.kill('SIGTERM');
    throw error;
  }
  return {
    display,
    async close() {
      await wm?.close();
      if (proc.exitCode !== null) return;
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
    },
  };
}

// The frame extents (left, right, top, bottom) that the late-frame window manager tells.
export const LATE_FRAME = [3, 3, 24, 3];

// A window manager (Debian's openbox with its stock configuration) in a scratch home of its own; ready
// once it has announced itself on the root window by `name`.
async function startWindowManager(display, kind, [program, ...args], name) {
  const home = mkdtempSync(join(tmpdir(), `zolk-${kind}-`));
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  const proc = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (c) => { log += c; });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const close = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGTERM');
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const announced = JSON.parse(execFileSync(XWIN_BIN, ['wm', '10000'], { env: { ...process.env, DISPLAY: display } }));
    if (announced !== name) throw new Error(`window manager ${announced}`);
  } catch (error) {
    await close();
    throw new Error(`${kind} did not start: ${error.message} ${log}`);
  }
  return { close };
}
