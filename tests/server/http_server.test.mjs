// The local server over real sockets: zolk-serve on a free port, serving the embedded tree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../support/serve.mjs';
import { exchange, request } from '../support/raw-http.mjs';
import { stagedTree, expectedType, listingOf } from './staged_tree.mjs';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'HEAD', 'OPTIONS', 'DELETE', 'CONNECT', 'TRACE'];
const tree = stagedTree();
let server;
let port;

before(async () => {
  server = await startServer();
  port = server.port;
});
after(() => server.close());

const text = (answer) => answer.body.toString('latin1');
const someFile = () => {
  for (const path of ['html/style.css', 'html/libs/xterm.css']) if (tree.files.has(path)) return path;
  return [...tree.files.keys()].find((p) => tree.files.get(p).length > 100);
};

function assertRouter404(answer, what) {
  assert.equal(answer.status, 404, what);
  assert.equal(answer.headers['content-type'], 'text/plain', what);
  assert.equal(answer.headers['content-length'], '18', what);
  assert.equal(text(answer), '404 page not found', what);
}

function assertHandler404(answer, what) {
  assert.equal(answer.status, 404, what);
  assert.equal(answer.headers['content-type'], 'text/plain; charset=utf-8', what);
  assert.equal(answer.headers['x-content-type-options'], 'nosniff', what);
  assert.equal(text(answer), '404 page not found\n', what);
}

// The expected answer of a folder: its index.html, else its listing.
function folderAnswer(folder) {
  const index = `${folder}/index.html`;
  if (tree.files.has(index)) return { type: 'text/html; charset=utf-8', body: tree.files.get(index) };
  return { type: 'text/html; charset=utf-8', body: Buffer.from(listingOf(tree.folders.get(folder))) };
}

async function waitForOutput(pattern) {
  const deadline = Date.now() + 5000;
  while (!pattern.test(server.output())) {
    if (Date.now() > deadline) throw new Error(`no output line matching ${pattern}:\n${server.output()}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('the nine methods on /html/ and a path are answered alike by the file handler, HEAD without body', async () => {
  const path = someFile();
  for (const method of METHODS) {
    for (const [target, expected] of [
      [`/${path}`, { type: expectedType(path), body: tree.files.get(path) }],
      ['/html/', folderAnswer('html')],
    ]) {
      const answer = await request(port, method, target);
      assert.equal(answer.status, 200, `${method} ${target}`);
      assert.equal(answer.headers['content-type'], expected.type, `${method} ${target}`);
      assert.equal(answer.headers['content-length'], String(expected.body.length), `${method} ${target}`);
      assert.deepEqual(answer.body, method === 'HEAD' ? Buffer.alloc(0) : expected.body, `${method} ${target}`);
    }
  }
});

test('/html is redirected to /html/: 301 with a short page for GET, 307 for the others, the query kept; CONNECT gets 404', async () => {
  for (const query of ['', '?v=1']) {
    const get = await request(port, 'GET', `/html${query}`);
    assert.equal(get.status, 301);
    assert.equal(get.headers.location, `/html/${query}`);
    assert.equal(get.headers['content-type'], 'text/html; charset=utf-8');
    assert.equal(text(get), `<a href="/html/${query}">Moved Permanently</a>.\n\n`);
    for (const method of METHODS.filter((m) => m !== 'GET' && m !== 'CONNECT')) {
      const answer = await request(port, method, `/html${query}`);
      assert.equal(answer.status, 307, method);
      assert.equal(answer.headers.location, `/html/${query}`, method);
      assert.equal(answer.body.length, 0, method);
    }
  }
  assertRouter404(await request(port, 'CONNECT', '/html'), 'CONNECT /html');
});

test('every other request gets the router 404 of exactly 18 bytes', async () => {
  for (const [method, target] of [
    ['GET', '/'], ['GET', '/favicon.ico'], ['GET', '/HTML/'], ['GET', '/htmlx'], ['POST', '/'], ['BREW', '/html/'],
    ['GET', '//html/'], ['OPTIONS', '*'], ['CONNECT', '127.0.0.1:443'], ['GET', '/Html/libs/'],
  ]) {
    assertRouter404(await request(port, method, target), `${method} ${target}`);
  }
});

test('a missing name under /html/ gets the file handler 404 of 19 bytes', async () => {
  for (const target of ['/html/nope.js', '/html/libs/nope/', '/html/zzz/index.htm']) {
    assertHandler404(await request(port, 'GET', target), target);
  }
});

test('index.html is redirected to ./ with the query kept, before the tree is consulted', async () => {
  for (const [target, location] of [
    ['/html/index.html', './'], ['/html/index.html?v=24.9.25', './?v=24.9.25'],
    ['/html/zolk/index.html?v=24.9.25', './?v=24.9.25'], ['/html/no-such-folder/index.html', './'],
  ]) {
    const answer = await request(port, 'GET', target);
    assert.equal(answer.status, 301, target);
    assert.equal(answer.headers.location, location, target);
    assert.equal(answer.body.length, 0, target);
  }
  assertHandler404(await request(port, 'GET', '/html/no-such-folder/'), 'the folder itself');
});

test('every folder answers its index.html or its listing, and without its slash a relative redirect', async () => {
  for (const folder of tree.folders.keys()) {
    const expected = folderAnswer(folder);
    const answer = await request(port, 'GET', `/${folder}/?v=24.9.25`);
    assert.equal(answer.status, 200, folder);
    assert.equal(answer.headers['content-type'], expected.type, folder);
    assert.deepEqual(answer.body, expected.body, folder);
    if (folder === 'html') continue;
    const last = folder.slice(folder.lastIndexOf('/') + 1);
    for (const query of ['', '?v=24.9.25']) {
      const moved = await request(port, 'GET', `/${folder}${query}`);
      assert.equal(moved.status, 301, folder);
      assert.equal(moved.headers.location, `${last}/${query}`, folder);
    }
  }
});

test('the libraries folder lists its entries in byte order, the fonts folder its two fonts', async () => {
  const libs = text(await request(port, 'GET', '/html/libs/'));
  const names = [...libs.matchAll(/<a href="([^"]+)">/g)].map((m) => m[1]);
  const sorted = [...names].sort((a, b) => Buffer.compare(Buffer.from(a.replace(/\/$/, '')), Buffer.from(b.replace(/\/$/, ''))));
  assert.deepEqual(names, sorted);
  for (const name of ['bootstrap-icons.css', 'bootstrap.min.css', 'fonts/', 'mqtt.min.js', 'vue.esm-browser.js', 'xterm.js']) {
    assert.ok(names.includes(name), name);
  }
  assert.equal(
    text(await request(port, 'GET', '/html/libs/fonts/')),
    '<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n' +
      '<a href="bootstrap-icons.woff">bootstrap-icons.woff</a>\n<a href="bootstrap-icons.woff2">bootstrap-icons.woff2</a>\n</pre>\n',
  );
});

test('a file asked for with a trailing slash is redirected to ../ and its name', async () => {
  const path = someFile();
  const name = path.slice(path.lastIndexOf('/') + 1);
  for (const query of ['', '?v=1']) {
    const answer = await request(port, 'GET', `/${path}/${query}`);
    assert.equal(answer.status, 301);
    assert.equal(answer.headers.location, `../${name}${query}`);
  }
});

test('paths are cleaned; a raw /html/../ lists the top of the tree, whose one entry is html/', async () => {
  const path = someFile();
  const inner = path.split('/').slice(0, -1).join('/');
  const answer = await request(port, 'GET', `/${inner}/./x/..//${path.slice(inner.length + 1)}`);
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.body, tree.files.get(path));
  for (const target of ['/html/../', '/html/../../..//', '/html/%2e%2e/']) {
    const top = await request(port, 'GET', target);
    assert.equal(top.status, 200, target);
    assert.equal(text(top), '<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n<a href="html/">html/</a>\n</pre>\n', target);
  }
});

test('raw paths that climb out of the tree find nothing', async () => {
  for (const target of [
    '/html/../etc/passwd', '/html/../../../../etc/passwd', '/html/%2e%2e/%2e%2e/etc/passwd', '/html/..%2f..%2fetc%2fpasswd',
    '/html/../server/http_server.cpp', '/html/../tree.stamp', '/html/..\\..\\etc\\passwd', '/html/%00',
  ]) {
    const answer = await request(port, 'GET', target);
    assert.equal(answer.status, 404, target);
    assert.ok(!text(answer).includes('root:'), target);
  }
});

test('every file of the tree comes whole with its content type, Content-Length and Accept-Ranges, no validators', async () => {
  for (const [path, bytes] of tree.files) {
    const answer = await request(port, 'GET', `/${path}?v=24.9.25`);
    if (path.endsWith('/index.html')) {
      // Served by its folder (above); asked for by name it is redirected there.
      assert.equal(answer.status, 301, path);
      continue;
    }
    assert.equal(answer.status, 200, path);
    const type = expectedType(path);
    if (type) assert.equal(answer.headers['content-type'], type, path);
    assert.equal(answer.headers['content-length'], String(bytes.length), path);
    assert.equal(answer.headers['accept-ranges'], 'bytes', path);
    for (const absent of ['last-modified', 'etag', 'cache-control']) assert.equal(answer.headers[absent], undefined, path);
    assert.deepEqual(answer.body, bytes, path);
  }
  const empty = await request(port, 'GET', '/html/types.d.ts');
  assert.equal(empty.headers['content-length'], '0');
  assert.equal(empty.headers['content-type'], 'text/plain; charset=utf-8');
});

test('the query never changes the bytes', async () => {
  const path = someFile();
  const plain = await request(port, 'GET', `/${path}`);
  const versioned = await request(port, 'GET', `/${path}?v=24.9.25`);
  assert.deepEqual(versioned.body, plain.body);
});

test('HEAD sends the headers of GET and not one body byte (a pipelined GET follows cleanly)', async () => {
  const path = someFile();
  const head = `HEAD /${path} HTTP/1.1\r\nHost: x\r\n\r\n`;
  const get = `GET /${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`;
  const { answers, rest } = await exchange(port, head + get, { heads: [0] });
  assert.equal(answers.length, 2);
  const without = (a) => Object.fromEntries(Object.entries(a.headers).filter(([k]) => k !== 'date' && k !== 'connection'));
  assert.deepEqual(without(answers[0]), without(answers[1]));
  assert.equal(answers[0].headers['content-length'], String(tree.files.get(path).length));
  assert.deepEqual(answers[1].body, tree.files.get(path));
  assert.equal(rest.length, 0);
});

test('request bodies are read and dropped: POST with a body, chunked or not, then the next request', async () => {
  const path = someFile();
  const body = 'x'.repeat(70000);
  const post = `POST /${path} HTTP/1.1\r\nHost: x\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
  const chunked = `PUT /${path} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n`;
  const get = `GET /html/types.d.ts HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`;
  const { answers } = await exchange(port, post + chunked + get);
  assert.deepEqual(answers.map((a) => a.status), [200, 200, 200]);
  assert.deepEqual(answers[0].body, tree.files.get(path));
  assert.deepEqual(answers[1].body, tree.files.get(path));
  assert.equal(answers[2].body.length, 0);
});

test('a body behind Expect: 100-continue is not waited for: the answer comes and the connection ends', async () => {
  const path = someFile();
  const { answers, closed } = await exchange(port, `POST /${path} HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n`);
  assert.equal(answers.length, 1);
  assert.equal(answers[0].status, 200);
  assert.equal(answers[0].headers.connection, 'close');
  assert.ok(closed);
});

test('keep-alive: many requests on one connection; HTTP/1.0 closes unless it asks to keep alive', async () => {
  const path = someFile();
  const many = Array.from({ length: 50 }, () => `GET /${path} HTTP/1.1\r\nHost: x\r\n\r\n`).join('');
  const { answers } = await exchange(port, many, { count: 50 });
  assert.equal(answers.length, 50);
  for (const a of answers) assert.deepEqual(a.body, tree.files.get(path));

  const old = await exchange(port, `GET /${path} HTTP/1.0\r\n\r\n`);
  assert.equal(old.answers[0].version, 'HTTP/1.0');
  assert.equal(old.answers[0].headers.connection, 'close');
  assert.ok(old.closed);
  const kept = await exchange(port, `GET /${path} HTTP/1.0\r\nConnection: keep-alive\r\n\r\n`.repeat(2), { count: 2 });
  assert.equal(kept.answers.length, 2);
  assert.equal(kept.answers[0].headers.connection, 'keep-alive');
});

const css = () => someFile();

test('one range answers 206 with Content-Range; several answer multipart/byteranges', async () => {
  const path = css();
  const bytes = tree.files.get(path);
  const one = await request(port, 'GET', `/${path}`, { headers: { Range: 'bytes=0-9' } });
  assert.equal(one.status, 206);
  assert.equal(one.headers['content-range'], `bytes 0-9/${bytes.length}`);
  assert.equal(one.headers['content-type'], expectedType(path));
  assert.deepEqual(one.body, bytes.subarray(0, 10));

  const suffix = await request(port, 'HEAD', `/${path}`, { headers: { Range: 'bytes=-5' } });
  assert.equal(suffix.status, 206);
  assert.equal(suffix.headers['content-length'], '5');

  const several = await request(port, 'POST', `/${path}`, { headers: { Range: 'bytes=0-3, 10-19,-2' } });
  assert.equal(several.status, 206);
  const boundary = /^multipart\/byteranges; boundary=(.+)$/.exec(several.headers['content-type'])[1];
  const parts = text(several).split(`--${boundary}`);
  assert.equal(parts.length, 5);
  assert.equal(parts[4], '--\r\n');
  const expected = [[0, 3], [10, 19], [bytes.length - 2, bytes.length - 1]];
  for (let i = 0; i < 3; i++) {
    const [first, last] = expected[i];
    assert.equal(parts[i + 1], `\r\nContent-Range: bytes ${first}-${last}/${bytes.length}\r\nContent-Type: ${expectedType(path)}\r\n\r\n` +
      `${bytes.subarray(first, last + 1).toString('latin1')}\r\n`);
  }
});

test('ranges past the end give 416 with bytes */size; unreadable ones 416 invalid range', async () => {
  const path = css();
  const size = tree.files.get(path).length;
  for (const range of [`bytes=${size}-`, `bytes=${size + 100}-${size + 200}`, 'bytes=99999999999999999999999999-']) {
    const answer = await request(port, 'GET', `/${path}`, { headers: { Range: range } });
    assert.equal(answer.status, 416, range);
    assert.equal(answer.headers['content-range'], `bytes */${size}`, range);
    assert.equal(answer.headers['content-type'], 'text/plain; charset=utf-8');
    assert.equal(text(answer), 'invalid range: failed to overlap\n', range);
  }
  for (const range of ['bytes=', 'bytes=5-1', 'bytes=abc', 'bytes=1-2-3', 'bytes=,,,', 'bytes=-']) {
    const answer = await request(port, 'GET', `/${path}`, { headers: { Range: range } });
    assert.equal(answer.status, 416, range);
    assert.equal(answer.headers['content-range'], undefined, range);
    assert.equal(text(answer), 'invalid range\n', range);
  }
});

test('ranges that are ignored: more than the file, an empty file, If-Range, another unit', async () => {
  const path = css();
  const size = tree.files.get(path).length;
  for (const [target, headers] of [
    [`/${path}`, { Range: `bytes=0-,0-` }],
    [`/${path}`, { Range: `bytes=0-${size - 1},1-2` }],
    ['/html/types.d.ts', { Range: 'bytes=0-9' }],
    ['/html/types.d.ts', { Range: 'bytes=garbage' }],
    [`/${path}`, { Range: 'bytes=0-9', 'If-Range': '"x"' }],
    [`/${path}`, { Range: 'bytes=0-9', 'If-Range': 'Tue, 15 Dec 2026 10:00:00 GMT' }],
    [`/${path}`, { Range: 'lines=1-2' }],
  ]) {
    const answer = await request(port, 'GET', target, { headers });
    assert.equal(answer.status, 200, JSON.stringify(headers));
    assert.equal(answer.headers['content-range'], undefined);
  }
});

test('absurd Range headers: huge numbers and thousands of ranges are answered, never crash', async () => {
  const path = [...tree.files.keys()].find((p) => p.endsWith('vue.esm-browser.js'));
  const size = tree.files.get(path).length;
  const many = 'bytes=' + Array.from({ length: 1500 }, (_, i) => `${i * 3}-${i * 3 + 1}`).join(',');
  const answer = await request(port, 'GET', `/${path}`, { headers: { Range: many } });
  assert.equal(answer.status, 206);
  assert.equal(text(answer).split('\r\nContent-Range: ').length, 1501);
  const huge = await request(port, 'GET', `/${path}`, { headers: { Range: `bytes=0-${'9'.repeat(5000)}` } });
  assert.equal(huge.status, 206);
  assert.equal(huge.headers['content-range'], `bytes 0-${size - 1}/${size}`);
  const emptyItems = await request(port, 'GET', `/${path}`, { headers: { Range: `bytes=${','.repeat(3000)}5-6` } });
  assert.equal(emptyItems.status, 206);
  assert.equal(emptyItems.body.length, 2);
});

test('bytes that are not HTTP get 400 and the connection ends; the server goes on serving', async () => {
  for (const bytes of [
    'GARBAGE\r\n\r\n', 'GET\r\n\r\n', 'GET /html/ HTTP/9.9\r\n\r\n', 'GET /html/ HTTP/1.1\r\nBad Header\r\n\r\n',
    'GET /ht ml/ HTTP/1.1\r\n\r\n', 'GET /html/%zz HTTP/1.1\r\nHost: x\r\n\r\n', Buffer.from([0x16, 3, 1, 0, 0x2e, 1, 0, 0, 0x2a, 3, 3, 0, 0, 13, 10, 13, 10]),
    'GET /html/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n',
    'POST /html/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n', 'GET /html/\x7f HTTP/1.1\r\n\r\n',
  ]) {
    const { answers, closed } = await exchange(port, bytes);
    assert.ok(closed, String(bytes));
    assert.deepEqual(answers.map((a) => [a.status, a.headers.connection]), [[400, 'close']], String(bytes));
  }
  assert.equal((await request(port, 'GET', '/html/types.d.ts')).status, 200);
});

test('an oversized header gets 431 and the connection ends', async () => {
  const { answers, closed } = await exchange(port, `GET /html/ HTTP/1.1\r\nHost: x\r\nX-Big: ${'a'.repeat(1100000)}\r\n\r\n`);
  assert.ok(closed);
  assert.equal(answers[0].status, 431);
  const long = await exchange(port, `GET /html/${'a'.repeat(1100000)} HTTP/1.1\r\n\r\n`);
  assert.equal(long.answers[0].status, 431);
  assert.equal((await request(port, 'GET', '/html/types.d.ts')).status, 200);
});

test('the absolute form of a target is served by its path', async () => {
  const answer = await request(port, 'GET', `http://127.0.0.1:${port}/html/types.d.ts?v=1`);
  assert.equal(answer.status, 200);
  assert.equal(answer.headers['content-type'], 'text/plain; charset=utf-8');
});

test('many clients at once each get their own answer', async () => {
  const paths = [...tree.files.keys()].filter((p) => !p.endsWith('/index.html'));
  const answers = await Promise.all(Array.from({ length: 200 }, (_, i) => request(port, 'GET', `/${paths[i % paths.length]}`)));
  answers.forEach((a, i) => assert.deepEqual(a.body, tree.files.get(paths[i % paths.length])));
});

test('it listens on all interfaces, IPv6 included', async (t) => {
  let answer;
  try {
    ({ answers: [answer] } = await exchange(port, 'GET /html/types.d.ts HTTP/1.1\r\nConnection: close\r\n\r\n', { host: '::1' }));
  } catch (error) {
    if (error.code === 'EADDRNOTAVAIL' || error.code === 'EAFNOSUPPORT') return t.skip('no IPv6 loopback');
    throw error;
  }
  assert.equal(answer.status, 200);
});

test('start-up notices come first, then one log line per answer; the /html redirects only as notices', async () => {
  const out = server.output();
  assert.match(out, /^(\[ZOLK-debug\] .*\n){2}Use embed files\n(\[ZOLK-debug\] (GET|POST|PUT|PATCH|HEAD|OPTIONS|DELETE|CONNECT|TRACE) +\/html\/\*filepath --> .+ \(3 handlers\)\n){9}\[ZOLK-debug\] .*prox.*\n\[ZOLK-debug\] .*:\d+\n/);
  const methods = [...out.matchAll(/^\[ZOLK-debug\] (\w+) +\/html\/\*filepath/gm)].map((m) => m[1]);
  assert.deepEqual(methods, METHODS);
  await request(port, 'GET', '/html?logged=no');
  await request(port, 'GET', '/favicon.ico?router=404', { headers: { 'X-Forwarded-For': '203.0.113.7, 10.0.0.1' } });
  await waitForOutput(/\| 404 \| .*\| +203\.0\.113\.7 \| GET +"\/favicon\.ico\?router=404"\n/);
  assert.match(server.output(), /\[ZOLK-debug\] redirecting request 301: \/html --> \/html\/\?logged=no\n/);
  assert.doesNotMatch(server.output(), /"\/html\?logged=no"/);
});

test('control characters of a path are escaped in the log: no forged lines', async () => {
  await request(port, 'GET', '/html/a%0d%0a[ZOLK]%20forged%1b[31m?q=%0a');
  await waitForOutput(/"\/html\/a\\r\\n\[ZOLK\] forged\\x1b\[31m\?q=%0a"\n/);
  assert.doesNotMatch(server.output(), /^\[ZOLK\] forged/m);
  assert.doesNotMatch(server.output(), /\x1b/);
});

test('the log has one whole line per answer, even with many clients at once', async () => {
  const before = server.output().split('\n').length;
  await Promise.all(Array.from({ length: 300 }, (_, i) => request(port, 'GET', `/html/types.d.ts?n=${i}`)));
  await waitForOutput(/n=299"/);
  const deadline = Date.now() + 5000;
  let lines;
  do {
    lines = server.output().split('\n').slice(before - 1).filter((l) => l.includes('/html/types.d.ts?n='));
    if (lines.length >= 300) break;
    await new Promise((r) => setTimeout(r, 20));
  } while (Date.now() < deadline);
  assert.equal(lines.length, 300);
  for (const line of lines) assert.match(line, /^\[ZOLK\] \d{4}\/\d\d\/\d\d - \d\d:\d\d:\d\d \| 200 \| +[\d.]+(ns|µs|ms|s) \| +127\.0\.0\.1 \| GET +"\/html\/types\.d\.ts\?n=\d+"$/);
  assert.equal(new Set(lines.map((l) => /n=(\d+)/.exec(l)[1])).size, 300);
});
