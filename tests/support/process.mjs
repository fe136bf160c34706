// A program started for a test or benchmark: its standard output and error kept as text, and, when
// `ports` are given, started only once it listens on each of them (failing early if it dies first).
import { spawn } from 'node:child_process';
import { waitForPort } from './ports.mjs';

export async function startProcess(command, args = [], { ports = [], env, cwd, stdio = ['ignore', 'pipe', 'pipe'], ...options } = {}) {
  const proc = spawn(command, args, { env, cwd, stdio, ...options });
  let stdout = '';
  let stderr = '';
  let output = '';
  proc.stdout?.on('data', (c) => { stdout += c; output += c; });
  proc.stderr?.on('data', (c) => { stderr += c; output += c; });
  // `exited` when the process ends; `closed` once its output is read to the end as well.
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
  const closed = new Promise((resolve) => proc.once('close', (code, signal) => resolve({ code, signal })));
  const started = {
    proc,
    exited,
    closed,
    stdout: () => stdout,
    stderr: () => stderr,
    // Both streams in the order they arrived.
    output: () => output,
    async stop(signal = 'SIGTERM') {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      await exited;
    },
  };
  try {
    for (const port of ports) await waitForPort(port, { process: proc, what: () => `${command}: ${output}` });
  } catch (error) {
    await started.stop('SIGKILL');
    throw error;
  }
  return started;
}
