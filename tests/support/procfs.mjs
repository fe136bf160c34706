// What Linux's /proc tells of processes: their socket descriptors, their children, and the TCP sockets on
// a port.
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

const parentOf = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name, in parentheses, may hold blanks: the fields after it are the state, then the parent.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return undefined;
  }
};

// Every process below `pid`, children and their children alike.
export function descendantsOf(pid) {
  const parents = new Map(readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((name) => [Number(name), parentOf(name)]));
  const found = [];
  for (let level = [pid]; level.length;) {
    level = [...parents].filter(([, parent]) => level.includes(parent)).map(([child]) => child);
    found.push(...level);
  }
  return found;
}

export const commandOf = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];

// The TCP sockets (IPv4 and IPv6) whose local port is `port`: inode, and whether it listens.
export function tcpSocketsOn(port) {
  return ['/proc/net/tcp', '/proc/net/tcp6'].flatMap((table) =>
    readFileSync(table, 'utf8').trim().split('\n').slice(1).map((line) => line.trim().split(/\s+/))
      .filter(([, local]) => parseInt(local.split(':').at(-1), 16) === port)
      .map(([, , , state, , , , , , inode]) => ({ inode, listening: state === '0A' })));
}
