// The settings dialog: its entries and defaults, what a submit stores and sends (and when), the device
// password kept out of storage and the console, and the clock and reboot buttons.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { SERVER_HOST } from '../support/tree.mjs';
import { startSuite, openTerminal } from './terminal.mjs';
import { until } from '../support/until.mjs';

const ADAPTER = { usbVendorId: 0x10c, usbProductId: 0x43 };
const START = new Date('2026-03-01T08:00:00Z');
const ENTRIES = [
  ['硬件版本', ''], ['设备序列号', ''], ['是否启用北向连接', '1'], ['北向服务器地址', SERVER_HOST],
  ['北向服务器端口', '1883'], ['客户端ID', ''], ['DID', ''], ['用户名', ''], ['密码', ''],
];

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

async function withOpenPort(options, body) {
  const t = await openTerminal(suite, options);
  try {
    const id = await t.plug(ADAPTER, { echo: false, prompt: '' });
    await t.openWithChooser(id);
    await body(t, id);
  } finally {
    await t.close();
  }
}

// Counts the page's live 100 ms intervals (the settings batches), under the test clock.
async function trackBatchTimers(t) {
  await t.page.evaluate(() => {
    window.batchTimers = new Set();
    const set = window.setInterval, clear = window.clearInterval;
    window.setInterval = (fn, ms, ...rest) => {
      const id = set(fn, ms, ...rest);
      if (ms === 100) window.batchTimers.add(id);
      return id;
    };
    window.clearInterval = (id) => { window.batchTimers.delete(id); clear(id); };
  });
}

const liveBatches = (t) => t.page.evaluate(() => window.batchTimers.size);

async function change(t, title, value) {
  await t.configInput(title).fill(value);
  await t.configInput(title).press('Tab');
}

test('with nothing stored the dialog shows the nine entries with their defaults, the password masked', async () => {
  const t = await openTerminal(suite);
  try {
    await t.openSettings();
    const dialog = await t.page.evaluate(() => {
      const modal = document.querySelector('.modal.show');
      return {
        box: modal.querySelector('.modal-dialog').className,
        title: modal.querySelector('.modal-title').textContent,
        cells: Array.from(modal.querySelectorAll('form .row > div'), (cell) => [
          cell.className, cell.querySelector('label.form-label').textContent,
          cell.querySelector('input.form-control').type, cell.querySelector('input').value]),
        footer: Array.from(modal.querySelectorAll('.modal-footer button'), (b) => `${b.className}|${b.textContent}`),
      };
    });
    assert.equal(dialog.box, 'modal-dialog modal-lg modal-dialog-scrollable');
    assert.equal(dialog.title, '修改配置参数');
    assert.deepEqual(dialog.cells, ENTRIES.map(([title, value]) => ['col-3 mb-3', title, title === '密码' ? 'password' : 'text', value]));
    assert.deepEqual(dialog.footer, ['btn btn-secondary|取消', 'btn btn-primary|提交']);
  } finally {
    await t.close();
  }
});

test('a first submit stores the values and sends exactly three commands, 100 ms apart', async () => {
  await withOpenPort({ clock: { time: START } }, async (t, id) => {
    await trackBatchTimers(t);
    await t.openSettings();
    await t.page.clock.pauseAt(new Date(START.getTime() + 60_000));
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    const sent = async () => (await t.port(id)).writes;
    await t.page.clock.runFor(99);
    assert.deepEqual(await sent(), []);
    await t.page.clock.runFor(1);
    assert.deepEqual(await sent(), ['config set remote.enabled 1\r']);
    await t.page.clock.runFor(99);
    assert.equal((await sent()).length, 1);
    await t.page.clock.runFor(1);
    assert.deepEqual(await sent(), ['config set remote.enabled 1\r', `config set remote.host ${SERVER_HOST}\r`]);
    await t.page.clock.runFor(100);
    assert.equal((await sent()).length, 3);
    assert.equal(await liveBatches(t), 1, 'the timer stops at the first tick that finds the list empty');
    await t.page.clock.runFor(100);
    assert.equal(await liveBatches(t), 0);
    await t.page.clock.runFor(2000);
    assert.deepEqual(await sent(), ['config set remote.enabled 1\r', `config set remote.host ${SERVER_HOST}\r`,
      'config set remote.port 1883\r']);
    const stored = JSON.parse(await t.storage('tty.config.values'));
    assert.deepEqual(Object.keys(stored), ['device.hardware_version', 'device.serial_number', 'remote.enabled',
      'remote.host', 'remote.port', 'remote.cid', 'remote.did', 'remote.username']);
    assert.equal(stored['remote.host'], SERVER_HOST);
  });
});

test('two submits 50 ms apart both send all their commands, and no batch runs on', async () => {
  await withOpenPort({ clock: { time: START } }, async (t, id) => {
    await trackBatchTimers(t);
    await t.openSettings();
    await change(t, '设备序列号', 'SN 1');
    await t.page.clock.pauseAt(new Date(START.getTime() + 60_000));
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    await t.page.clock.runFor(50);
    await t.openSettings();
    await change(t, '设备序列号', 'SN 2');
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    assert.equal(await liveBatches(t), 2);
    await t.page.clock.runFor(1000);
    assert.equal(await liveBatches(t), 0);
    const first = ['config set device.serial.number SN 1\r', 'config set remote.enabled 1\r',
      `config set remote.host ${SERVER_HOST}\r`, 'config set remote.port 1883\r'];
    const second = first.map((c) => c.replace('SN 1', 'SN 2'));
    const writes = (await t.port(id)).writes;
    assert.deepEqual(writes, first.flatMap((c, i) => [c, second[i]]));
  });
});

test('the device password is sent but never stored nor shown in the console', async () => {
  const secret = 'pa55 w0rd=!';
  await withOpenPort({}, async (t, id) => {
    await t.openSettings();
    assert.equal(await t.configInput('密码').getAttribute('type'), 'password');
    await change(t, '用户名', 'fleet');
    await change(t, '密码', secret);
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    const writes = await t.writes(id, 5);
    assert.deepEqual(writes, ['config set remote.enabled 1\r', `config set remote.host ${SERVER_HOST}\r`,
      'config set remote.port 1883\r', 'config set remote.username fleet\r', `config set remote.password ${secret}\r`]);
    const stored = await t.storage('tty.config.values');
    assert.ok(!stored.includes('password') && !stored.includes(secret), stored);
    assert.ok(t.consoleLines.includes('log: send: config set remote.username fleet'), t.consoleLines.join('\n'));
    assert.deepEqual(t.consoleLines.filter((l) => l.includes(secret) || l.includes('remote.password')), []);

    await t.page.reload();
    await t.openSettings();
    assert.equal(await t.configInput('密码').inputValue(), '', 'nothing brings the password back');
    assert.equal(await t.configInput('用户名').inputValue(), 'fleet');
  });
});

test('stored values: missing keys get their defaults, extra keys are kept and stored again but never sent', async () => {
  const stored = { 'remote.host': 'mqtt.fleet.example', 'device.serial_number': '', extra: 'x', 'remote.enabled': null };
  await withOpenPort({ storage: { 'tty.config.values': JSON.stringify(stored) } }, async (t, id) => {
    await t.openSettings();
    assert.equal(await t.configInput('北向服务器地址').inputValue(), 'mqtt.fleet.example');
    assert.equal(await t.configInput('是否启用北向连接').inputValue(), '1', 'null counts as absent');
    assert.equal(await t.configInput('北向服务器端口').inputValue(), '1883');
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    await t.writes(id, 3);
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual((await t.port(id)).writes, ['config set remote.enabled 1\r',
      'config set remote.host mqtt.fleet.example\r', 'config set remote.port 1883\r']);
    const again = JSON.parse(await t.storage('tty.config.values'));
    assert.equal(again.extra, 'x');
    assert.equal(again['device.serial_number'], '');
    assert.deepEqual(Object.keys(again).slice(0, 4), ['remote.host', 'device.serial_number', 'extra', 'remote.enabled']);
  });
});

test('unreadable stored values count as absent', async () => {
  for (const text of ['{oops', '[1,2]', '42', '"text"', 'true', 'null']) {
    const t = await openTerminal(suite, { storage: { 'tty.config.values': text } });
    try {
      await t.openSettings();
      assert.equal(await t.configInput('北向服务器端口').inputValue(), '1883', text);
      assert.equal(await t.configInput('北向服务器地址').inputValue(), SERVER_HOST, text);
    } finally {
      await t.close();
    }
  }
});

test('cancelling after a change sends and stores nothing; the change shows again and goes with the next submit', async () => {
  await withOpenPort({}, async (t, id) => {
    await t.openSettings();
    await change(t, '北向服务器端口', '8883');
    await t.page.locator('.modal.show button', { hasText: '取消' }).click();
    await t.page.locator('.modal.show').waitFor({ state: 'detached' });
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual((await t.port(id)).writes, []);
    assert.equal(await t.storage('tty.config.values'), null);
    await t.openSettings();
    assert.equal(await t.configInput('北向服务器端口').inputValue(), '8883');
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    assert.equal((await t.writes(id, 3))[2], 'config set remote.port 8883\r');
  });
});

test('a configuration block shows at once in the open dialog; keys spelled otherwise fill no input', async () => {
  await withOpenPort({}, async (t, id) => {
    await t.openSettings();
    await t.emit(id, '-----BEGIN CONFIG-----\r\nremote.host=h2\r\ndevice.hardware.version=3\r\n-----END CONFIG-----\r\n');
    await until(async () => (await t.configInput('北向服务器地址').inputValue()) === 'h2', { what: 'value from the block' });
    assert.equal(await t.configInput('硬件版本').inputValue(), '');
    assert.equal(await t.configInput('北向服务器端口').inputValue(), '');
    await t.page.locator('.modal.show button', { hasText: '提交' }).click();
    await t.writes(id, 1);
    await new Promise((r) => setTimeout(r, 400));
    assert.deepEqual((await t.port(id)).writes, ['config set remote.host h2\r']);
  });
});

test('storage refusing the values ends the submit before any command', async () => {
  await withOpenPort({}, async (t, id) => {
    await t.page.evaluate(() => {
      Storage.prototype.setItem = () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
    });
    await t.submitSettings();
    await new Promise((r) => setTimeout(r, 400));
    assert.deepEqual((await t.port(id)).writes, []);
    assert.ok(t.consoleLines.includes('log: terminal: QuotaExceededError The quota has been exceeded.'), t.consoleLines.join('\n'));
  });
});

test('同步时间 asks first and sends the whole second; declining sends nothing; 重启设备 never asks', async () => {
  await withOpenPort({ clock: { time: START } }, async (t, id) => {
    const dialogs = [];
    let answer = false;
    t.page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      (answer ? dialog.accept() : dialog.dismiss()).catch(() => {});
    });
    await t.button('同步时间').click();
    await until(() => dialogs.length === 1, { what: 'question' });
    assert.deepEqual(dialogs, ['确定要同步时间吗？']);
    assert.deepEqual((await t.port(id)).writes, []);

    answer = true;
    const at = Date.UTC(2026, 2, 1, 9, 30, 15, 999);
    await t.page.clock.pauseAt(new Date(at));
    await t.button('同步时间').click();
    assert.deepEqual(await t.writes(id, 1), [`device settime ${Math.floor(at / 1000)}\r`]);

    await t.button('重启设备').click();
    assert.deepEqual((await t.writes(id, 2))[1], 'reboot\r');
    assert.equal(dialogs.length, 2);
  });
});
