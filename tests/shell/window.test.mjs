// The desktop shell with a real window under Xvfb: the window it opens, the one navigation to the start
// URL on the default server host (a recording listener on 127.0.0.1:80), the local server on the probed
// port, closing, and the start without a display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { get } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeHost } from '../support/fakehost.mjs';
import { SHELL_VERSION, treeFile } from '../support/tree.mjs';
import { waitForPort } from '../support/ports.mjs';
import { readPng } from '../support/png.mjs';
import { until } from '../support/until.mjs';
import { startXvfb, LATE_FRAME } from './xvfb.mjs';
import { TITLE, makeHome, shellEnvironment, startShell, waitForWindow, windowInfo, windowIcon, watchWindow, closeWindow, exitedWithin } from './shell.mjs';

const START_PATH = '/dist/zolk/index.html';
const DATE_TIME = String.raw`\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}`;
const ICON_PNG = join(dirname(fileURLToPath(import.meta.url)), '../../shell/resources/zolk-icon.png');

// The start page: reports what it found in local storage and keeps a value there for the next start,
// takes a title of its own, and reports the keys that reach it.
const START_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>A page title</title></head><body><script>
  const kept = localStorage.getItem('zolk-shell-test');
  localStorage.setItem('zolk-shell-test', 'kept ' + Date.now());
  document.addEventListener('keydown', (e) => fetch('/key?key=' + encodeURIComponent(e.key)));
  fetch('/ready?kept=' + encodeURIComponent(kept ?? ''));
</script></body></html>`;

let host;
before(async () => {
  host = await startFakeHost({
    [START_PATH]: { raw: START_PAGE, type: 'text/html; charset=utf-8' },
    '/ready': {},
    '/key': {},
  });
});
after(() => host?.close());

function waitForRequest(path, { shell, timeoutMs = 20000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const look = () => {
      const found = host.requests.find((r) => r.path === path);
      if (found) return resolve(found);
      if (shell && shell.proc.exitCode !== null) return reject(new Error(`shell exited: ${shell.stderr()}`));
      if (Date.now() > deadline) return reject(new Error(`no request for ${path}; shell said: ${shell?.stderr()}`));
      setTimeout(look, 20);
    };
    look();
  });
}

function fetchLocal(port, path) {
  return new Promise((resolve, reject) => {
    get({ host: '127.0.0.1', port, path, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
      // An answer cut off by the server's end.
      res.on('close', () => { if (!res.complete) reject(new Error('answer cut off')); });
    }).on('error', reject);
  });
}

function holdPort(port) {
  const connections = [];
  const server = createServer((socket) => connections.push(socket));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      connections,
      close: () => new Promise((r) => { connections.forEach((s) => s.destroy()); server.close(r); }),
    }));
  });
}

// One run of the shell on its own X server, in a scratch home; `body` gets the shell, its window and the display.
async function withShell({ screen, dpi, windowManager, home, env }, body) {
  const xvfb = await startXvfb({ ...screen, dpi, windowManager });
  const ownHome = home ?? makeHome();
  const shell = await startShell({ ...shellEnvironment(ownHome, { display: xvfb.display }), ...env });
  try {
    const window = await waitForWindow(xvfb.display);
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no outcome within 120 s; shell said: ${shell.stderr()}`)), 120000);
    });
    await Promise.race([body({ shell, window, display: xvfb.display, home: ownHome }), late]).finally(() => clearTimeout(timer));
  } finally {
    await shell.stop();
    await xvfb.close();
    if (!home) ownHome.remove();
  }
}

async function closeAndExpectExit(shell, display, window) {
  await closeWindow(display, window.id);
  const { code, signal } = await exitedWithin(shell, 20000);
  assert.equal(signal, null, shell.stderr());
  assert.equal(code, 0, shell.stderr());
}

// The icon's pixels as the window's icon property holds them: one ARGB number each, row by row.
function pngPixels(path) {
  const png = readPng(readFileSync(path));
  const argb = [];
  for (let y = 0; y < 64; y++) {
    for (let x = 0; x < 64; x++) {
      const [r, g, b, a] = png.pixel(x, y);
      argb.push(((a << 24) | (r << 16) | (g << 8) | b) >>> 0);
    }
  }
  return argb;
}

test('at 96 DPI: the titled window, 1280 by 720, centred, with the icon, on the start URL once', async () => {
  host.requests.length = 0;
  await withShell({ screen: { width: 1920, height: 1080 } }, async ({ shell, window, display }) => {
    assert.equal(window.title, TITLE);
    assert.deepEqual([window.width, window.height], [1280, 720]);
    assert.deepEqual([window.x, window.y], [320, 180]);

    const icon = await windowIcon(display, window.id);
    assert.deepEqual([icon.width, icon.height], [64, 64]);
    const pixels = icon.argb.match(/.{8}/g).map((h) => parseInt(h, 16));
    assert.deepEqual(pixels, pngPixels(ICON_PNG));

    await waitForRequest('/ready', { shell });
    // The page has a title of its own; the window keeps the shell's.
    assert.equal((await windowInfo(display, window.id)).title, TITLE);
    assert.match(shell.stderr(), new RegExp(`^${DATE_TIME} DPI 缩放因子: 1\\.000000\\n`));

    await closeAndExpectExit(shell, display, window);
    const starts = host.requests.filter((r) => r.path === START_PATH);
    assert.equal(starts.length, 1);
    assert.equal(starts[0].method, 'GET');
    assert.equal(starts[0].query, `?v=${SHELL_VERSION}`);
    assert.equal(starts[0].headers.host, '127.0.0.1');
  });
});

test('at 120 DPI on a screen smaller than the window: 1600 by 900, off the screen by half the difference', async () => {
  await withShell({ screen: { width: 1024, height: 600 }, dpi: 120 }, async ({ shell, window, display }) => {
    assert.deepEqual([window.width, window.height], [1600, 900]);
    assert.deepEqual([window.x, window.y], [-288, -150]);
    assert.match(shell.stderr(), new RegExp(`^${DATE_TIME} DPI 缩放因子: 1\\.250000\\n`));
    await closeAndExpectExit(shell, display, window);
  });
});

test('a window manager that tells the frame only as it maps the window: sized and placed again, once', async () => {
  await withShell({ windowManager: 'late-frame' }, async ({ shell, window, display }) => {
    const [left, right, top, bottom] = LATE_FRAME;
    const wanted = { x: 320 + left, y: 180 + top, width: 1280 - left - right, height: 720 - top - bottom };
    let now = window;
    await until(async () => {
      now = await windowInfo(display, window.id);
      return JSON.stringify(now.client) === JSON.stringify(wanted);
    }, { timeoutMs: 10000, what: () => `client area ${JSON.stringify(now.client)}, wanted ${JSON.stringify(wanted)}` });
    assert.deepEqual(now.frame, LATE_FRAME);
    // Once placed, it stays.
    for (const later of await watchWindow(display, window.id, 1000)) assert.deepEqual(later.client, wanted);
    await closeAndExpectExit(shell, display, window);
  });
});

// The outer rectangle, frame and title bar included, is 1280 by 720 times the factor and centred on the
// screen, from the moment the window is mapped: with a window manager that frames it, with the title bar
// that GTK draws itself (client-side decorations, GTK_CSD=1 under a compositing window manager), and with
// none. (A window larger than the screen is the window manager's to fit; that case is bare Xvfb's, above.)
const PLACEMENTS = [
  { windowManager: undefined, dpi: 120, size: [1600, 900], at: [160, 90], factor: '1.250000' },
  { windowManager: 'openbox', dpi: 96, size: [1280, 720], at: [320, 180], factor: '1.000000' },
  { windowManager: 'openbox', dpi: 120, size: [1600, 900], at: [160, 90], factor: '1.250000' },
  { windowManager: 'xfwm4', dpi: 96, size: [1280, 720], at: [320, 180], factor: '1.000000' },
  { windowManager: 'xfwm4', csd: true, dpi: 96, size: [1280, 720], at: [320, 180], factor: '1.000000' },
  { windowManager: 'xfwm4', csd: true, dpi: 120, size: [1600, 900], at: [160, 90], factor: '1.250000' },
];

// What the user sees of the window: the outer rectangle less the shadow GTK draws around a window it
// decorates itself.
function visibleRectangle({ x, y, width, height, shadow }) {
  const [left, right, top, bottom] = shadow ?? [0, 0, 0, 0];
  return [width - left - right, height - top - bottom, x + left, y + top];
}

for (const { windowManager, csd, dpi, size, at, factor } of PLACEMENTS) {
  const decorations = csd ? ', client-side decorations' : '';
  test(`${windowManager ?? 'no window manager'}${decorations}, ${dpi} DPI, 1920x1080: outer ${size.join(' by ')} at ${at.join(', ')}, with no jump`, async () => {
    const env = csd ? { GTK_CSD: '1' } : {};
    await withShell({ dpi, windowManager, env }, async ({ shell, window, display }) => {
      assert.equal(window.title, TITLE);
      assert.deepEqual(visibleRectangle(window), [...size, ...at], JSON.stringify(window));
      if (csd) {
        // GTK draws it all inside the window: the window manager adds no frame, and the shadow is there.
        assert.deepEqual(window.frame ?? [0, 0, 0, 0], [0, 0, 0, 0]);
        assert.ok(window.shadow?.some((side) => side > 0), `a shadow: ${JSON.stringify(window)}`);
      } else if (windowManager) {
        // The frame is really there, and the client area is what it leaves.
        const [left, right, top, bottom] = window.frame;
        assert.ok(top > left, `a title bar: ${window.frame}`);
        assert.deepEqual([window.client.width, window.client.height], [size[0] - left - right, size[1] - top - bottom]);
        assert.deepEqual([window.client.x, window.client.y], [at[0] + left, at[1] + top]);
      } else {
        assert.equal(window.frame, null);
      }
      // What was mapped stays: the window is neither moved nor resized once shown.
      const seen = await watchWindow(display, window.id, 1500);
      for (const later of seen) assert.deepEqual(visibleRectangle(later), [...size, ...at], JSON.stringify(seen));
      assert.match(shell.stderr(), new RegExp(`^${DATE_TIME} DPI 缩放因子: ${factor.replace('.', '\\.')}\\n`));
      await closeAndExpectExit(shell, display, window);
    });
  });
}

test('the keyboard focus is in the web view once the window is shown', async () => {
  host.requests.length = 0;
  await withShell({}, async ({ shell, window, display }) => {
    await waitForRequest('/ready', { shell });
    const { execFileSync } = await import('node:child_process');
    execFileSync('xdotool', ['key', 'q'], { env: { ...process.env, DISPLAY: display } });
    const key = await waitForRequest('/key', { shell });
    assert.equal(key.query, '?key=q');
    await closeAndExpectExit(shell, display, window);
  });
});

test('the server answers /html/ on 8330; closing the window while it serves ends the shell with status 0', async () => {
  await withShell({}, async ({ shell, window, display }) => {
    await waitForPort(8330, { process: shell.proc, what: shell.stderr });
    const home = await fetchLocal(8330, '/html/');
    assert.equal(home.status, 200);
    assert.equal(home.type, 'text/html; charset=utf-8');
    assert.deepEqual(home.body, readFileSync(treeFile('html/index.html')));

    // Keep the server busy with requests while the window is closed.
    let serving = true, answered = 0;
    const load = Array.from({ length: 4 }, async () => {
      while (serving) {
        try { await fetchLocal(8330, '/html/libs/vue.esm-browser.js'); answered++; } catch { return; }
      }
    });
    while (answered < 8) {
      assert.equal(shell.proc.exitCode, null, shell.stderr());
      await new Promise((r) => setTimeout(r, 10));
    }
    await closeAndExpectExit(shell, display, window);
    serving = false;
    await Promise.all(load);
    assert.match(shell.stdout(), /Use embed files/);
  });
});

test('with 8330 and 8331 taken the server answers on 8332, and the probes leave no connection open', async () => {
  const held = [await holdPort(8330), await holdPort(8331)];
  try {
    await withShell({}, async ({ shell, window, display }) => {
      await waitForPort(8332, { process: shell.proc, what: shell.stderr });
      const home = await fetchLocal(8332, '/html/');
      assert.equal(home.status, 200);
      assert.deepEqual(home.body, readFileSync(treeFile('html/index.html')));
      for (const port of held) {
        assert.equal(port.connections.length, 1);
        if (!port.connections[0].readableEnded) await new Promise((r) => port.connections[0].once('end', r));
      }
      await closeAndExpectExit(shell, display, window);
    });
  } finally {
    for (const port of held) await port.close();
  }
});

test('the pages\' local storage is kept in the user-data folder from one start to the next', async () => {
  const home = makeHome();
  try {
    for (const expected of [/^\?kept=$/, /^\?kept=kept%20\d+$/]) {
      host.requests.length = 0;
      await withShell({ home }, async ({ shell, window, display }) => {
        const ready = await waitForRequest('/ready', { shell });
        assert.match(ready.query, expected);
        await closeAndExpectExit(shell, display, window);
      });
    }
    assert.ok(existsSync(join(home.dataHome, 'zolk')), 'user-data folder named by the executable');
  } finally {
    home.remove();
  }
});

test('without a display: "Failed to load webview." and exit status 1', async () => {
  const home = makeHome();
  try {
    const shell = await startShell(shellEnvironment(home));
    const { code } = await shell.exited;
    assert.equal(code, 1);
    assert.match(shell.stderr(), new RegExp(`^${DATE_TIME} DPI 缩放因子: 1\\.000000\\n${DATE_TIME} Failed to load webview\\.\\n$`));
  } finally {
    home.remove();
  }
});
