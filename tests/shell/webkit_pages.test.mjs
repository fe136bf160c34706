// The pages in the shell's own web engine, end to end: the shell (built with the page probe, zolk-probed)
// on Xvfb opens its start URL on the fake default host, which serves the staged tree's pages under /dist/
// with a device list; a real broker and a simulated device take part. The page is read through the web
// engine itself, by scripts the probe runs in the window's page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startBroker } from '../support/broker.mjs';
import { startFakeHost, distRoutes } from '../support/fakehost.mjs';
import { SHELL_VERSION } from '../support/tree.mjs';
import { startDevice } from '../support/devices.mjs';
import { until } from '../support/until.mjs';
import { socketDescriptors, descendantsOf, commandOf, tcpSocketsOn } from '../support/procfs.mjs';
import { startXvfb } from './xvfb.mjs';
import { SHELL_BIN, makeHome, closeWindow, waitUntilFree } from './shell.mjs';
import { PROBED_BIN, startProbedShell } from './page-probe.mjs';

const DEVICE_ID = 'unit-7';
// The port the shell's server takes: nothing else holds it (before() waits for that).
const SERVER_PORT = 8330;

let broker, host, device, xvfb, home, shell, window, page;
before(async () => {
  await waitUntilFree(SERVER_PORT);
  broker = await startBroker();
  host = await startFakeHost({ ...distRoutes(), '/stream/device/list': { devices: [{ id: DEVICE_ID }] } });
  device = await startDevice(DEVICE_ID);
  xvfb = await startXvfb();
  home = makeHome();
  ({ shell, window, page } = await startProbedShell(home, xvfb.display));
});

after(async () => {
  await shell?.stop();
  await xvfb?.close();
  home?.remove();
  await device?.close();
  await host?.close();
  await broker?.close();
});

const wait = (what, body, timeoutMs = 30000) => until(() => page(body).catch(() => undefined), { timeoutMs, what: () => what });

test('the device manager lists the devices, connects, and shows a property report of the selected device', async () => {
  await wait('the start page', "return location.pathname === '/dist/zolk/index.html' && document.readyState === 'complete'");
  assert.equal(await page('return location.href'), `http://127.0.0.1/dist/zolk/index.html?v=${SHELL_VERSION}`);
  await wait('the device list', `
    const ids = [...document.querySelectorAll('.left-navbar .navbar-item .title span')].map((s) => s.textContent);
    return ids.includes(${JSON.stringify(DEVICE_ID)});`);
  await wait('the state "connected"', `
    const { $context } = await import('./qel.js');
    return $context.client.getClientStatus().state === 'connected';`);

  // Select the device and open its properties tab, as the operator does.
  assert.equal(await page(`
    const entry = [...document.querySelectorAll('.left-navbar .navbar-item')]
      .find((item) => item.querySelector('.title span')?.textContent === ${JSON.stringify(DEVICE_ID)});
    entry.click();
    await new Promise((r) => setTimeout(r, 100));
    [...document.querySelectorAll('.device-details-tabs a')].find((a) => a.textContent.trim() === '设备属性').click();
    await new Promise((r) => setTimeout(r, 100));
    return document.querySelector('.device-details-title h4')?.textContent;`), DEVICE_ID);

  await device.report({ battery: { soc: 85, voltage: 0 } });
  const rows = await wait('the reported properties', `
    const title = [...document.querySelectorAll('.description-title')].find((h) => h.textContent === '设备状态 - battery');
    if (!title) return undefined;
    return [...title.nextElementSibling.querySelectorAll('li')].map((li) =>
      [li.querySelector('.name')?.textContent, li.querySelector('.title')?.textContent, li.querySelector('.value')?.textContent]);`);
  assert.deepEqual(rows.slice(0, 2), [['soc', '电池状态', '85%'], ['voltage', '电池电压', '0V']]);
  assert.equal(rows[2][0], 'updated');
});

test('the terminal page without Web Serial: one notice, nothing more on "打开", no error', async () => {
  // A remembered port too, which would start the reopen ticks where the engine had Web Serial.
  await page(`
    localStorage.setItem('tty.serial.info', JSON.stringify({ usbProductId: 67, usbVendorId: 268 }));
    setTimeout(() => { location.href = '/dist/tty/index.html'; }, 0);`);
  await wait('the terminal page', "return location.pathname === '/dist/tty/index.html' && !!document.querySelector('#terminal .xterm-rows')");
  const outcome = await page(`
    const errors = [], logged = [];
    addEventListener('error', (e) => errors.push(String(e.message)));
    addEventListener('unhandledrejection', (e) => errors.push(String(e.reason)));
    const log = console.log;
    console.log = (...args) => { logged.push(args.join(' ')); log(...args); };
    const button = (text) => [...document.querySelectorAll('.terminal-warp header button')].find((b) => b.textContent.trim() === text);
    button('打开').click();
    button('打开').click();
    button('选择').click();
    // Long enough for two reopen ticks, were any started.
    await new Promise((r) => setTimeout(r, 2500));
    button('打开').click();
    await new Promise((r) => setTimeout(r, 200));
    const text = [...document.querySelectorAll('#terminal .xterm-rows > div')].map((row) => row.textContent.trimEnd());
    return { serial: 'serial' in navigator, errors, logged, notices: text.filter((line) => line.startsWith('Terminal')),
             state: document.querySelector('.right-header .right-actions').textContent.trim() };`);
  assert.equal(outcome.serial, false, 'this engine has no Web Serial');
  assert.deepEqual(outcome.notices, ['Terminal: 此浏览器不支持 Web Serial，无法打开串口']);
  assert.deepEqual(outcome.errors, []);
  assert.deepEqual(outcome.logged, []);
  assert.equal(outcome.state, '串口43-10C init');
});

// The web engine starts its helper processes while the server is already listening: none may hold the
// server's sockets (found by their inodes among the shell's own), or it would keep the port after the
// shell has gone.
test('the web engine\'s helper processes hold none of the server\'s sockets', () => {
  const shellSockets = new Set(socketDescriptors(shell.proc.pid).map(({ inode }) => inode));
  const server = tcpSocketsOn(SERVER_PORT).filter(({ inode }) => shellSockets.has(inode));
  assert.ok(server.some(({ listening }) => listening), 'the shell\'s server listens');
  const helpers = descendantsOf(shell.proc.pid);
  assert.ok(helpers.length > 0, 'the web engine runs helper processes');
  for (const pid of helpers) {
    const held = socketDescriptors(pid).filter(({ inode }) => server.some((socket) => socket.inode === inode));
    assert.deepEqual(held, [], `${commandOf(pid)} (${pid}) holds sockets of the server`);
  }
});

test('closing the window ends the probed shell with status 0', async () => {
  await closeWindow(xvfb.display, window.id);
  const { code, signal } = await shell.exited;
  assert.equal(signal, null, shell.stderr());
  assert.equal(code, 0, shell.stderr());
});

test('the page probe is in the test program only: the shell has neither its code nor its setting', () => {
  const probed = readFileSync(PROBED_BIN), shellProgram = readFileSync(SHELL_BIN);
  for (const mark of ['ZOLK_PAGE_PROBE', 'startPageProbe']) {
    assert.ok(probed.includes(mark), `the probed program holds ${mark}`);
    assert.ok(!shellProgram.includes(mark), `the shell holds no ${mark}`);
  }
});
