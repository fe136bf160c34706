// What a benchmark page posts back to the harness server by name ('ready', 'result', ...): routes for
// startTreeServer at /bench/<name>, and for each run a promise of each name's next post.
export function pagePosts(names) {
  let waiters = {};
  const receiver = (name) => (req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      res.writeHead(204).end();
      waiters[name]?.(JSON.parse(body));
    });
  };
  return {
    routes: Object.fromEntries(names.map((name) => [`/bench/${name}`, receiver(name)])),
    // Forgets what an earlier run waited for.
    expect() {
      waiters = {};
      return Object.fromEntries(names.map((name) => [name, new Promise((resolve) => { waiters[name] = resolve; })]));
    },
  };
}
