// Choosing, remembering, opening, losing, reopening and closing the serial port, and the console's
// traffic in both directions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openTerminal } from './terminal.mjs';
import { until } from '../support/until.mjs';

const ADAPTER = { usbVendorId: 0x10c, usbProductId: 0x43 };

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

async function withTerminal(options, body) {
  const t = await openTerminal(suite, options);
  try {
    await body(t);
  } finally {
    await t.close();
  }
}

test('the port label shows product and vendor ids in hex, or -- without a product id', async () => {
  const cases = [
    [{ usbVendorId: 0x10c, usbProductId: 0x43 }, '43-10C'],
    [{ usbVendorId: 0x1a86, usbProductId: 0x7523 }, '7523-1A86'],
    [{ usbProductId: 0xea60 }, 'EA60-0'],
    [{ usbVendorId: 0x10c, usbProductId: 0 }, '--'],
    [{}, '--'],
  ];
  await withTerminal({}, async (t) => {
    for (const [info] of cases) await t.plug(info);
    for (const [index, [info, label]] of cases.entries()) {
      await t.choose(index);
      await t.button('选择').click();
      await until(async () => (await t.status()) === `串口${label} init`, { what: `label ${label}` });
      await until(async () => (await t.notices()).at(-1) === `Terminal: 选择了串口: ${label}`, { what: `notice ${label}` });
      assert.equal(await t.storage('tty.serial.info'), JSON.stringify(info));
    }
  });
});

test('打开 with nothing remembered shows the chooser, opens the choice at 115200 baud and says so', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.recordStates();
    await t.choose(id);
    await t.button('打开').click();
    await t.waitForState('opended');
    assert.equal(await t.status(), '串口43-10C opended');
    assert.deepEqual(await t.states(), ['init', 'opening', 'opended'], 'the label changes first, then the state');
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开']);
    const requests = await t.requests();
    assert.deepEqual(requests, [{ args: [], active: true }], 'one chooser, with no filters, from the click');
    const port = await t.port(id);
    assert.deepEqual(port.openCalls, [{ baudRate: 115200 }]);
    assert.equal(port.disconnectListeners, 1);

    await t.button('打开').click();
    await t.button('选择').click(); // chooser cancelled: nothing changes
    assert.deepEqual((await t.port(id)).openCalls.length, 1, '打开 while open does nothing');
    assert.equal((await t.requests()).length, 2);
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开']);

    await t.page.reload();
    assert.equal(await t.status(), '串口43-10C init', 'the choice survives a reload');
  });
});

test('a cancelled chooser leaves no trace; a failing one goes to the browser console alone', async () => {
  await withTerminal({}, async (t) => {
    await t.choose('cancel');
    await t.button('打开').click();
    await until(async () => (await t.requests()).length === 1, { what: 'chooser shown' });
    await t.choose('fail');
    await t.button('选择').click();
    await until(() => t.consoleLines.some((l) => l.startsWith('log: terminal:')), { what: 'failure logged' });
    assert.deepEqual(t.consoleLines.filter((l) => l.includes('terminal:')),
      ['log: terminal: SecurityError Failed to show the port chooser.']);
    await t.expectNotices([]);
    assert.equal(await t.status(), '串口-- init');
    assert.equal(await t.storage('tty.serial.info'), null);
  });
});

test('选择 while a port is open only changes the remembered port and the label', async () => {
  await withTerminal({}, async (t) => {
    const first = await t.plug(ADAPTER);
    const second = await t.plug({ usbVendorId: 0x1a86, usbProductId: 0x7523 });
    await t.openWithChooser(first);
    await t.choose(second);
    await t.button('选择').click();
    await until(async () => (await t.status()) === '串口7523-1A86 opended', { what: 'new label' });
    assert.equal((await t.port(first)).isOpen, true);
    assert.deepEqual((await t.port(second)).openCalls, []);
    assert.equal(await t.storage('tty.serial.info'), JSON.stringify({ usbVendorId: 0x1a86, usbProductId: 0x7523 }));
  });
});

test('a remembered port opens without the chooser; of two matches the last one in the list', async () => {
  await withTerminal({ storage: { 'tty.serial.info': JSON.stringify(ADAPTER) } }, async (t) => {
    assert.equal(await t.status(), '串口43-10C init');
    const other = await t.plug({ usbVendorId: 0x1a86, usbProductId: 0x7523 }, { granted: true });
    const first = await t.plug(ADAPTER, { granted: true });
    const last = await t.plug(ADAPTER, { granted: true });
    await t.button('打开').click();
    await t.waitForState('opended');
    assert.deepEqual(await t.requests(), []);
    assert.equal((await t.port(last)).isOpen, true);
    assert.equal((await t.port(first)).isOpen, false);
    assert.equal((await t.port(other)).isOpen, false);
    await t.expectNotices(['Terminal: 串口已打开']);
  });
});

test('a port without USB ids is remembered as an empty record and matched by it', async () => {
  await withTerminal({ storage: { 'tty.serial.info': '{}' } }, async (t) => {
    await t.plug(ADAPTER, { granted: true });
    const plain = await t.plug({}, { granted: true });
    await t.button('打开').click();
    await t.waitForState('opended');
    assert.equal(await t.status(), '串口-- opended');
    assert.equal((await t.port(plain)).isOpen, true);
  });
});

test('an unreadable remembered port counts as none: 打开 shows the chooser', async () => {
  for (const stored of ['{not json', '"43-10C"', '[1,2]', 'null']) {
    await withTerminal({ storage: { 'tty.serial.info': stored } }, async (t) => {
      assert.equal(await t.status(), '串口-- init');
      const id = await t.plug(ADAPTER, { granted: true });
      await t.openWithChooser(id);
      assert.equal((await t.requests()).length, 1, stored);
    });
  }
});

test('listing the granted ports failing is printed as a notice', async () => {
  await withTerminal({ storage: { 'tty.serial.info': JSON.stringify(ADAPTER) } }, async (t) => {
    await t.page.evaluate(() => { window.__serial.getPortsFailure = 'Access to the feature "serial" is disallowed by permissions policy.'; });
    await t.button('打开').click();
    await t.expectNotices(['Terminal: Access to the feature "serial" is disallowed by permissions policy.']);
    assert.equal(await t.status(), '串口43-10C init');
    await t.button('关闭').click();
  });
});

test('unplugging says so, cleans up to init, and plugging back reopens while the timer runs', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.openWithChooser(id);
    await t.recordStates();
    await t.unplug(id);
    await t.waitForState('init');
    assert.deepEqual(await t.states(), ['closed', 'init']);
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开', 'Terminal: 串口连接已断开', 'Terminal: 关闭串口...', 'Terminal: 串口已关闭']);
    assert.ok(t.consoleLines.includes('log: terminal: NetworkError The device has been lost.'), t.consoleLines.join('\n'));
    assert.equal((await t.port(id)).disconnectListeners, 0);

    const back = await t.plug(ADAPTER, { granted: true });
    await until(async () => (await t.status()).endsWith(' opended'), { what: 'reopened by the timer' });
    assert.equal((await t.port(back)).isOpen, true);
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开', 'Terminal: 串口连接已断开', 'Terminal: 关闭串口...', 'Terminal: 串口已关闭',
      'Terminal: 串口已打开']);
    assert.deepEqual(await t.requests(), [{ args: [], active: true }], 'the timer never shows the chooser');

    await t.emit(back, 'after replug\r\n');
    await until(async () => (await t.screen()).includes('after replug'), { what: 'output of the new port' });
  });
});

test('关闭 prints its notices, leaves init, and no reopen follows', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.openWithChooser(id);
    await t.page.locator('#terminal').click();
    await t.page.keyboard.type('x'); // makes the writer, which the clean-up must close too
    await t.writes(id, 1);
    await t.recordStates();
    await t.button('关闭').click();
    await t.waitForState('init');
    assert.deepEqual(await t.states(), ['closing', 'init']);
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开', 'Terminal: 关闭串口...', 'Terminal: 串口已关闭']);
    const port = await t.port(id);
    assert.equal(port.isOpen, false);
    assert.equal(port.disconnectListeners, 0);
    assert.deepEqual(t.consoleLines.filter((l) => l.includes('terminal:')), []);

    await new Promise((r) => setTimeout(r, 2500)); // two reopen periods
    assert.equal((await t.port(id)).openCalls.length, 1);
    assert.equal(await t.status(), '串口43-10C init');

    await t.choose(id);
    await t.button('打开').click(); // granted and remembered: opens again without the chooser
    await t.waitForState('opended');
    assert.equal((await t.requests()).length, 1);
  });
});

test('关闭 while the open is pending wins: the port is closed as its open settles, and no reopen follows', async () => {
  const cases = [
    ['an open that succeeds late', {}, ['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已关闭']],
    ['an open that fails late', { refuseOpens: 1 }, ['Terminal: 选择了串口: 43-10C']],
  ];
  for (const [name, late, notices] of cases) {
    await withTerminal({}, async (t) => {
      const id = await t.plug(ADAPTER);
      await t.setPort(id, { holdOpens: true });
      await t.recordStates();
      await t.choose(id);
      await t.button('打开').click();
      await t.waitForState('opening');
      await t.button('关闭').click();
      await t.waitForState('closing');
      assert.equal((await t.port(id)).isOpen, false, name);
      await t.setPort(id, { holdOpens: false, ...late });
      await t.releaseOpen(id);
      await t.waitForState('init');
      await until(async () => !(await t.port(id)).isOpen, { what: `${name}: the port closed` });
      assert.deepEqual(await t.states(), ['init', 'opening', 'closing', 'init'], name);
      await t.expectNotices(notices);
      assert.equal((await t.port(id)).disconnectListeners, 0, name);

      await new Promise((r) => setTimeout(r, 2500)); // two reopen periods
      const port = await t.port(id);
      assert.equal(port.openCalls.length, 1, `${name}: no reopen`);
      assert.equal(port.isOpen, false, name);
      assert.equal(await t.status(), '串口43-10C init', name);
    });
  }
});

test('a refused open goes to the console, returns to init and is retried by the timer', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.setPort(id, { refuseOpens: 2 });
    await t.recordStates();
    await t.choose(id);
    await t.button('打开').click();
    await until(async () => (await t.port(id)).openCalls.length >= 1, { what: 'first open' });
    await t.waitForState('opended');
    assert.deepEqual(await t.states(), ['init', 'opening', 'init', 'opening', 'init', 'opening', 'opended']);
    assert.equal((await t.port(id)).openCalls.length, 3);
    assert.deepEqual(t.consoleLines.filter((l) => l.includes('terminal:')),
      ['log: terminal: NetworkError Failed to open serial port.', 'log: terminal: NetworkError Failed to open serial port.']);
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开']);
  });
});

test('a port whose open was refused reports no lost connection when it is unplugged', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.setPort(id, { refuseOpens: 1 });
    await t.choose(id);
    await t.button('打开').click();
    await until(() => t.consoleLines.some((l) => l.includes('Failed to open serial port.')), { what: 'refused open' });
    await t.button('关闭').click();
    await t.waitForState('init');
    assert.equal((await t.port(id)).disconnectListeners, 0);
    await t.unplug(id);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await t.status(), '串口43-10C init');
    await t.expectNotices(['Terminal: 选择了串口: 43-10C']);
  });
});

test('a failing close of the port is printed with its message and still ends in init', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.openWithChooser(id);
    await t.setPort(id, { closeFailure: 'The device is busy.' });
    await t.button('关闭').click();
    await t.waitForState('init');
    await t.expectNotices(['Terminal: 选择了串口: 43-10C', 'Terminal: 串口已打开', 'Terminal: 关闭串口...', 'Terminal: The device is busy.']);
  });
});

test('keystrokes go to the port unechoed, in UTF-8, Enter as a carriage return', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER, { echo: false });
    await t.openWithChooser(id);
    await t.page.locator('#terminal').click();
    await t.page.keyboard.type('ls 温度');
    await t.page.keyboard.press('Enter');
    const writes = await t.writes(id, 6);
    assert.equal(writes.join(''), 'ls 温度\r');
    assert.ok(!(await t.screen()).some((line) => line.includes('ls')), 'nothing typed shows without the echo');
    assert.deepEqual(t.consoleLines.filter((l) => l.includes('send:')), [], 'keystrokes are not logged');
  });
});

test('device output shows as received: text, colours, UTF-8 split across chunks, CRLF and bare LF lines', async () => {
  await withTerminal({}, async (t) => {
    const id = await t.plug(ADAPTER);
    await t.openWithChooser(id);
    const bytes = Array.from(Buffer.from('温度\n'));
    await t.emitChunks(id, ['one\r\n', '\x1b[31mtwo\x1b[0m\n', bytes.slice(0, 2), bytes.slice(2), '<b>four</b>\r\n']);
    const screen = await until(async () => {
      const rows = await t.screen();
      return rows.includes('<b>four</b>') && rows;
    }, { what: 'device output' });
    assert.deepEqual(screen.slice(2, 6), ['one', 'two', '温度', '<b>four</b>']);
    assert.equal(await t.page.locator('#terminal b').count(), 0, 'device text is never markup');
  });
});

test('清屏 clears the screen and sends exactly one carriage return; without a port only clears', async () => {
  await withTerminal({}, async (t) => {
    await t.button('清屏').click();
    const id = await t.plug(ADAPTER);
    await t.openWithChooser(id);
    await t.emit(id, 'line one\r\nline two\r\n');
    await until(async () => (await t.screen()).includes('line two'), { what: 'output' });
    await t.button('清屏').click();
    assert.deepEqual(await t.writes(id, 1), ['\r']);
    const screen = await until(async () => {
      const rows = (await t.screen()).filter((row) => row);
      return rows.length === 1 && rows;
    }, { what: 'cleared screen with the fresh prompt' });
    assert.deepEqual(screen, ['msh >']);
    assert.deepEqual(t.consoleLines.filter((l) => l.includes('send:')), []);
  });
});
