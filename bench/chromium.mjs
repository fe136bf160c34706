// Debian's headless Chromium for the browser benchmarks: started on one page with a profile folder of its
// own, with no debugger attached (a DevTools connection would be sent every console line that a page
// writes), and closed so that its profile can be removed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { processes, residentBytes } from '../tests/support/procfs.mjs';

const CHROMIUM = '/usr/bin/chromium';
const EXIT_WAIT_MS = 10000;

// The processes whose command line names `profile`: the browser and its helpers.
const processesOf = (profile) => processes().filter(({ cmdline }) => cmdline.includes(profile));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function startChromium(url, extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'zolk-bench-chromium-'));
  const browser = spawn(CHROMIUM, [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, ...extraArgs, url,
  ], { stdio: 'ignore' });
  const exited = new Promise((resolve) => browser.once('exit', resolve));
  return {
    // Resident size of the tab: the largest renderer process of this browser, in bytes (the others are the
    // browser's own helper pages).
    rendererRss() {
      let largest = 0;
      for (const { pid, cmdline } of processesOf(profile)) {
        if (cmdline.includes('--type=renderer')) largest = Math.max(largest, residentBytes(pid));
      }
      return largest;
    },
    // Ends the browser, waits until none of its processes is left writing to the profile, then removes it.
    async close() {
      browser.kill('SIGTERM');
      await exited;
      const deadline = Date.now() + EXIT_WAIT_MS;
      while (processesOf(profile).length > 0 && Date.now() < deadline) await sleep(50);
      for (const { pid } of processesOf(profile)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Gone meanwhile.
        }
      }
      rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}
