// The processes of a browser under measurement, read from /proc.
import { readFileSync, readdirSync } from 'node:fs';

// Every process now running: its id, parent, command line and name.
export function processes() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      found.push({ pid: Number(pid), ppid: Number(/^PPid:\s+(\d+)/m.exec(status)[1]), name: /^Name:\s+(.*)$/m.exec(status)[1], cmdline });
    } catch {
      // The process ended meanwhile.
    }
  }
  return found;
}

// Resident size of a process in bytes; 0 once it has ended.
export function residentBytes(pid) {
  try {
    const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return rss ? Number(rss[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}
