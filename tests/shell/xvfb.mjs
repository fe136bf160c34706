// A private X server (Xvfb) for one test: its own display number, screen size and, where given, the
// Xft.dpi resource that GTK takes the DPI from.
import { spawn, execFileSync } from 'node:child_process';

export async function startXvfb({ width = 1920, height = 1080, dpi } = {}) {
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
  return {
    display,
    async close() {
      if (proc.exitCode !== null) return;
      const exited = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await exited;
    },
  };
}
