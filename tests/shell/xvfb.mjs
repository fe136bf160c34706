// A private X server (Xvfb) for one test: its own display number, screen size and, where given, the
// Xft.dpi resource that GTK takes the DPI from, and a window manager: openbox, which frames the windows;
// xfwm4 with its compositor, where GTK draws the decorations of a window itself when GTK_CSD=1 (it needs
// a session bus for its settings, so it runs under one of its own); or zolk-xwin's late-frame one, which
// tells a window its frame only as it maps it.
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
    else if (windowManager === 'xfwm4') {
      wm = await startWindowManager(display, 'xfwm4', ['dbus-run-session', '--', 'xfwm4', '--compositor=on', '--sm-client-disable'], 'Xfwm4');
      execFileSync(XWIN_BIN, ['compositor', '10000'], { env: { ...process.env, DISPLAY: display } });
    }
    else if (windowManager === 'late-frame') wm = await startWindowManager(display, 'late-frame', [XWIN_BIN, 'late-frame-wm', ...LATE_FRAME.map(String)], 'zolk-xwin');
    else if (windowManager) throw new Error(`unknown window manager ${windowManager}`);
  } catch (error) {
    await wm?.close();
    proc.kill('SIGTERM');
    throw error;
  }
  return {
    display,
    async close() {
      try {
        await wm?.close();
      } finally {
        if (proc.exitCode === null) {
          const exited = new Promise((resolve) => proc.once('exit', resolve));
          proc.kill('SIGTERM');
          await exited;
        }
      }
    },
  };
}

// Sends a signal to every process of a group; whether any was there to take it.
function signalGroup(leader, signal) {
  try {
    process.kill(-leader, signal);
    return true;
  } catch {
    return false;
  }
}

// The frame extents (left, right, top, bottom) that the late-frame window manager tells.
export const LATE_FRAME = [3, 3, 24, 3];

// A window manager (Debian's openbox with its stock configuration) in a scratch home of its own; ready
// once it has announced itself on the root window by `name`.
async function startWindowManager(display, kind, [program, ...args], name) {
  const home = mkdtempSync(join(tmpdir(), `zolk-${kind}-`));
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  // A process group of its own, so that closing it ends its helpers too (xfwm4's session bus, its
  // settings daemon).
  const proc = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let log = '';
  proc.stderr.on('data', (c) => { log += c; });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const close = async () => {
    // The whole group, also where the window manager itself has ended before its helpers; its home is
    // removed once none of them can write there any more.
    signalGroup(proc.pid, 'SIGTERM');
    await exited;
    for (const deadline = Date.now() + 5000; signalGroup(proc.pid, 0);) {
      if (Date.now() > deadline) signalGroup(proc.pid, 'SIGKILL');
      await new Promise((r) => setTimeout(r, 10));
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
