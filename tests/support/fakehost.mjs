// A small fake of the default server host on 127.0.0.1 (port 80 by default): answers from a route table,
// records every request, and sends CORS headers since the pages come from another origin. A route is an
// answer, or a function of the request giving one (or a promise of one, to hold an answer back).
import { createServer } from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { TREE_DIR } from './tree.mjs';
import { contentTypeOf } from './content-types.mjs';

// The staged tree's files as the default host offers them to the shell, under /dist/.
export function distRoutes() {
  const routes = {};
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else routes[`/dist/${relative(join(TREE_DIR, 'html'), path)}`] = { raw: readFileSync(path), type: contentTypeOf(path) };
    }
  };
  walk(join(TREE_DIR, 'html'));
  return routes;
}

export async function startFakeHost(routes = {}, { port = 80 } = {}) {
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, `http://${req.headers.host ?? '127.0.0.1'}`);
    requests.push({ method: req.method, path: url.pathname, query: url.search, url: req.url, headers: req.headers });
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (req.method === 'OPTIONS') { res.writeHead(204).end(); return; }
    const route = routes[url.pathname];
    if (!route) { res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found'); return; }
    const answer = typeof route === 'function' ? await route(url, req) : route;
    if (answer && answer.raw !== undefined) {
      res.writeHead(answer.status ?? 200, { 'Content-Type': answer.type ?? 'text/plain' }).end(answer.raw);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    routes,
    requests,
    port: server.address().port,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
