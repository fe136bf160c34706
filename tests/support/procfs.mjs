// What Linux's /proc tells of processes: the processes running, their children, resident sizes and socket
// descriptors, and the TCP sockets on a port.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

// The process's socket descriptors: number, socket inode and open flags. One that closes while being
// read is left out.
export function socketDescriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).flatMap((fd) => {
    try {
      const inode = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
      if (!inode) return [];
      const flags = parseInt(/^flags:\s*([0-7]+)/m.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))[1], 8);
      return [{ fd: Number(fd), inode, flags }];
    } catch {
      return [];
    }
  });
}

// Every process now running: its id, parent and command line.
export function processes() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const ppid = Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      found.push({ pid: Number(pid), ppid, cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8') });
    } catch {
      // The process ended meanwhile.
    }
  }
  return found;
}

// Every process below `pid`, children and their children alike.
export function descendantsOf(pid) {
  const running = processes();
  const found = [];
  for (let level = [pid]; level.length;) {
    level = running.filter(({ ppid }) => level.includes(ppid)).map((p) => p.pid);
    found.push(...level);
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

// Where every thread of the process sleeps, a text that changes whenever any of them runs again (their
// context switches); null while one runs or waits to. Two equal texts some time apart mean the process
// sat idle between them, done with all it had been given.
export function threadsAsleep(pid) {
  const states = [];
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      if (!/^State:\s+S/m.test(status)) return null;
      states.push(`${tid}:${/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]}:` +
        /^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
    } catch {
      // The thread ended meanwhile.
    }
  }
  return states.join(' ');
}

export const commandOf = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];

// The TCP sockets (IPv4 and IPv6) whose local port is `port`: inode, whether it listens, the bytes
// received that its process has not read yet, and the bytes its process wrote that the peer has not yet
// acknowledged.
export function tcpSocketsOn(port) {
  return ['/proc/net/tcp', '/proc/net/tcp6'].flatMap((table) =>
    readFileSync(table, 'utf8').trim().split('\n').slice(1).map((line) => line.trim().split(/\s+/))
      .filter(([, local]) => parseInt(local.split(':').at(-1), 16) === port)
      .map(([, , , state, queues, , , , , inode]) => ({
        inode, listening: state === '0A', unread: parseInt(queues.split(':')[1], 16), unacked: parseInt(queues.split(':')[0], 16),
      })));
}
