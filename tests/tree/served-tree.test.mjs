// The served tree is complete: exactly its 40 entries (5 folders, 35 files), each file answered by our
// server with the content type of its extension, each folder by its page or its listing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { TREE_DIR } from '../support/tree.mjs';
import { startServer } from '../support/serve.mjs';

const HTML = 'text/html; charset=utf-8';
const CSS = 'text/css; charset=utf-8';
const JS = 'text/javascript; charset=utf-8';
const TEXT = 'text/plain; charset=utf-8';

const FOLDERS = ['html/', 'html/libs/', 'html/libs/fonts/', 'html/tty/', 'html/zolk/'];
const FILES = {
  'html/favicon.ico': 'image/x-icon',
  'html/index.html': HTML,
  'html/style.css': CSS,
  'html/types.d.ts': TEXT,
  'html/libs/bootstrap-icons.css': CSS,
  'html/libs/bootstrap-icons.json': 'application/json',
  'html/libs/bootstrap-icons.min.css': CSS,
  'html/libs/bootstrap-icons.scss': TEXT,
  'html/libs/bootstrap.bundle.min.js': JS,
  'html/libs/bootstrap.min.css': CSS,
  'html/libs/fonts/bootstrap-icons.woff': 'font/woff',
  'html/libs/fonts/bootstrap-icons.woff2': 'font/woff2',
  'html/libs/mqtt.min.js': JS,
  'html/libs/vue.esm-browser.js': JS,
  'html/libs/xterm-addon-fit.js': JS,
  'html/libs/xterm.css': CSS,
  'html/libs/xterm.d.ts': TEXT,
  'html/libs/xterm.js': JS,
  'html/tty/config.js': JS,
  'html/tty/favicon.png': 'image/png',
  'html/tty/index.html': HTML,
  'html/tty/tty.css': CSS,
  'html/tty/tty.js': JS,
  'html/zolk/config.js': JS,
  'html/zolk/index.d.ts': TEXT,
  'html/zolk/index.html': HTML,
  'html/zolk/qel-command-dialog.js': JS,
  'html/zolk/qel-config-dialog.js': JS,
  'html/zolk/qel-load-dialog.js': JS,
  'html/zolk/qel-message-list.js': JS,
  'html/zolk/qel-settings-dialog.js': JS,
  'html/zolk/qel-update-dialog.js': JS,
  'html/zolk/qel.js': JS,
  'html/zolk/zolk.css': CSS,
  'html/zolk/zolk.js': JS,
};

function stagedEntries(dir = join(TREE_DIR, 'html')) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    const rel = relative(TREE_DIR, path);
    return entry.isDirectory() ? [`${rel}/`, ...stagedEntries(path)] : [rel];
  });
}

let server;
before(async () => { server = await startServer(); });
after(async () => { await server?.close(); });

test('the tree holds exactly its 40 entries', () => {
  const expected = [...FOLDERS, ...Object.keys(FILES)].sort();
  assert.equal(expected.length, 40);
  assert.deepEqual(['html/', ...stagedEntries()].sort(), expected);
});

test('every file is served whole with the content type of its extension', async () => {
  for (const [path, type] of Object.entries(FILES)) {
    const res = await fetch(`${server.origin}/${path}`);
    const body = Buffer.from(await res.arrayBuffer());
    assert.equal(res.status, 200, path);
    assert.equal(res.headers.get('content-type'), type, path);
    assert.equal(Number(res.headers.get('content-length')), body.length, path);
  }
});

test('every folder answers with its page or its listing', async () => {
  const listings = { 'html/libs/': 13, 'html/libs/fonts/': 2 };
  for (const folder of FOLDERS) {
    const res = await fetch(`${server.origin}/${folder}`);
    const body = await res.text();
    assert.equal(res.status, 200, folder);
    assert.equal(res.headers.get('content-type'), HTML, folder);
    if (listings[folder]) assert.equal(body.match(/<a href=/g)?.length, listings[folder], folder);
    else assert.match(body, /id="app"/, folder);
  }
});
