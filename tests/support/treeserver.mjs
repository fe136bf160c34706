// A tiny static server on a free loopback port for browser tests and benchmarks: the staged tree under
// /html/ (read from disk, so it needs no rebuild of the program), plus extra paths, each given as its HTML
// text or as a handler (req, res). Pages that it serves have a loopback origin, so Chromium lets them
// reach the loopback broker.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';
import { TREE_DIR } from './tree.mjs';
import { HTML_TYPE, contentTypeOf } from './content-types.mjs';

export async function startTreeServer(extraPages = {}) {
  const server = createServer(async (req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    if (Object.hasOwn(extraPages, pathname)) {
      const page = extraPages[pathname];
      if (typeof page === 'function') page(req, res);
      else res.writeHead(200, { 'Content-Type': HTML_TYPE }).end(page);
      return;
    }
    if (pathname === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const relative = normalize(decodeURIComponent(pathname)).replace(/^\/+/, '');
    if (!relative.startsWith('html/')) {
      res.writeHead(404).end('not found');
      return;
    }
    try {
      const body = await readFile(join(TREE_DIR, relative));
      res.writeHead(200, { 'Content-Type': contentTypeOf(relative) }).end(body);
    } catch {
      res.writeHead(404).end('not found');
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
