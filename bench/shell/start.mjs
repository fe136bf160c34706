// Time from exec of the shell until its window is mapped, on a private Xvfb: zolk-xwin forks and execs
// the shell, watches the X server for the window and closes it once mapped. Every run uses the same
// scratch home, as a user's starts do, so only the first one meets an empty user-data folder.
//
//   flock /tmp/zolk-loopback.lock node bench/shell/start.mjs     (after building build/test; RUNS=n, 21 by default)
//
// WM=openbox or WM=xfwm4 runs it under that window manager, which the shell asks for its frame first.
//
// The shell takes the fixed server ports from 8330 on, hence the lock shared with the tests of every build.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startXvfb } from '../../tests/shell/xvfb.mjs';
import { SHELL_BIN, XWIN_BIN, TITLE, makeHome, shellEnvironment } from '../../tests/shell/shell.mjs';

const RUNS = Number(process.env.RUNS ?? 21);
const run = promisify(execFile);

const xvfb = await startXvfb({ windowManager: process.env.WM });
const home = makeHome();
const env = shellEnvironment(home, { display: xvfb.display });
const times = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const { stdout } = await run(XWIN_BIN, ['time-to-map', TITLE, '30000', SHELL_BIN], { env });
    const result = JSON.parse(stdout.trim().split('\n').pop());
    if (!result.mapped || result.status !== 0) throw new Error(`run ${i + 1}: ${stdout}`);
    times.push(result.ms);
    console.log(`run ${i + 1}: ${result.ms.toFixed(1)} ms`);
  }
} finally {
  home.remove();
  await xvfb.close();
}
const sorted = [...times].sort((a, b) => a - b);
console.log(`exec to window mapped: median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, ` +
  `min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms over ${RUNS} runs (target 300 ms)`);
