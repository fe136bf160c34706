// The configuration, remote-command and firmware update dialogs on their own, in Debian's Chromium: the
// staged modules from our own server, the firmware files from the fake default host.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../support/browser.mjs';
import { startServer } from '../support/serve.mjs';
import { startFakeHost } from '../support/fakehost.mjs';
import { SERVER_HOST } from '../support/tree.mjs';
import { until } from '../support/until.mjs';
import { openHarness } from './harness.mjs';
import { firmwareFiles, infoPath, imagePath } from './firmware-files.mjs';

const PRODUCTION = { version: '2.0.0', md5sum: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', size: 1048576, model: 'ZR5873' };
const TESTING = { version: '2.1.0-rc1', md5sum: 'ffeeddccbbaa99887766554433221100', size: 1050000, model: 'ZR5873' };
const DEVICE = { id: 'dev-1', info: { model: 'ZR5873-A', firmwareVersion: '1.0.0' } };

let server;
let fakeHost;
let browser;
const files = firmwareFiles();

before(async () => {
  server = await startServer();
  fakeHost = await startFakeHost(files.routes);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await fakeHost?.close();
  await server?.close();
});

let h;
beforeEach(async () => {
  files.set('firmwares', PRODUCTION);
  files.set('zr5873', TESTING);
  h = await openHarness(browser, server.origin);
});
afterEach(async () => {
  await h.close();
});

const isShown = (dialog) => dialog.evaluate((el) => el.classList.contains('show') && getComputedStyle(el).display === 'block');
const isHidden = (dialog) => dialog.evaluate((el) => !el.classList.contains('show') && getComputedStyle(el).display === 'none');

describe('configuration dialog', () => {
  const dialog = () => h.page.locator('#edit-dialog');
  const input = (key) => h.page.locator('#edit-dialog input').nth(KEYS.indexOf(key));
  const KEYS = ['remote.publish_interval', 'zolk.wakeup_interval', 'zolk.charge_limit', 'zolk.charge_enabled', 'device.name'];
  const inputValues = () => h.page.locator('#edit-dialog input').evaluateAll((list) => list.map((el) => el.value));
  const submit = async () => {
    await dialog().getByRole('button', { name: '提交' }).click();
    await until(() => isHidden(dialog()), { what: 'the dialog to close' });
  };

  test('shows one labelled text field per configuration item, two to a row', async () => {
    await h.show('configDialog');
    await until(() => isShown(dialog()), { what: 'the dialog to open' });
    assert.equal(await dialog().locator('.modal-title').textContent(), '修改配置参数');
    const cells = await dialog().locator('form.row > div').evaluateAll((list) => list.map((cell) => ({
      className: cell.className,
      label: cell.querySelector('label.form-label').textContent,
      input: `${cell.querySelector('input').type} ${cell.querySelector('input').className}`,
    })));
    assert.deepEqual(cells.map((c) => c.label), [
      '属性上报间隔(3~120s)', '休眠唤醒间隔(0~2880s)', '充电限制上限(0~100%)', '充电限制状态(1:限制; 2:不限制)', '设备名称',
    ]);
    for (const cell of cells) {
      assert.equal(cell.className, 'col col-6 mb-3');
      assert.equal(cell.input, 'text form-control');
    }
  });

  test('untouched values keep their type, committed values go as typed text, every key goes back', async () => {
    const record = {
      'remote.publish_interval': 30, 'zolk.wakeup_interval': 600, 'zolk.charge_limit': 80,
      'zolk.charge_enabled': 1, 'device.name': '1号车', 'remote.server': { host: 'h', port: 1883 },
      updated: '2026/12/15 10:00:00',
    };
    await h.setValues(record);
    await h.show('configDialog');
    assert.deepEqual(await inputValues(), ['30', '600', '80', '1', '1号车']);
    await input('remote.publish_interval').fill(' 45 ');
    await input('remote.publish_interval').press('Tab'); // committed by leaving the field
    await input('zolk.charge_limit').fill('');
    await input('zolk.charge_limit').press('Enter'); // committed by Enter
    await input('zolk.charge_enabled').fill('abc'); // typed but never committed before the submit click
    await submit();
    const [[name, sent]] = await h.events();
    assert.equal(name, 'config-click');
    assert.deepEqual(sent, {
      ...record, 'remote.publish_interval': ' 45 ', 'zolk.charge_limit': '', 'zolk.charge_enabled': 'abc',
    });
    assert.deepEqual(Object.keys(sent), Object.keys(record));
    // The device's record itself is left as it was.
    assert.deepEqual(await h.page.evaluate(() => window.harness.vm.values), record);
  });

  for (const [what, values] of [['no record', undefined], ['an empty record', {}], ['a record without device.name', { 'zolk.charge_limit': 90 }]]) {
    test(`with ${what}, missing fields are empty and only the filled ones are added`, async () => {
      await h.setValues(values);
      await h.show('configDialog');
      const shown = await inputValues();
      assert.deepEqual(shown, KEYS.map((key) => (values?.[key] === undefined ? '' : String(values[key]))));
      await input('device.name').fill('Truck 7');
      await input('device.name').press('Enter');
      await submit();
      assert.deepEqual(await h.events(), [['config-click', { ...values, 'device.name': 'Truck 7' }]]);
    });
  }

  test('each opening takes a fresh copy: a record arriving while open is not shown, unsubmitted edits are dropped', async () => {
    await h.setValues({ 'remote.publish_interval': 30 });
    await h.show('configDialog');
    await h.setValues({ 'remote.publish_interval': 60, 'device.name': 'new' });
    await h.page.waitForTimeout(50);
    assert.deepEqual(await inputValues(), ['30', '', '', '', '']);
    await input('zolk.charge_limit').fill('70');
    await input('zolk.charge_limit').press('Enter');
    await dialog().getByRole('button', { name: '取消' }).click();
    await until(() => isHidden(dialog()), { what: 'the dialog to close' });
    await h.show('configDialog');
    assert.deepEqual(await inputValues(), ['60', '', '', '', 'new']);
    await submit();
    assert.deepEqual(await h.events(), [['config-click', { 'remote.publish_interval': 60, 'device.name': 'new' }]]);
  });
});

describe('remote-command dialog', () => {
  const dialog = () => h.page.locator('#command-dialog');
  const field = () => dialog().locator('input.form-control');
  const submit = async () => {
    await dialog().getByRole('button', { name: '提交' }).click();
    await until(() => isHidden(dialog()), { what: 'the dialog to close' });
  };

  test('shows the command field', async () => {
    await h.show('commandDialog');
    assert.equal(await dialog().locator('.modal-title').textContent(), '执行远程命令');
    assert.equal(await dialog().locator('.modal-body .mb-3 label.form-label').textContent(), 'MSH 命令:');
    assert.equal(await field().getAttribute('type'), 'text');
  });

  for (const [typed, sent] of [['ps', ['ps']], ['  free -m  ', ['  free -m  ']], ['   ', ['   ']], ['', []]]) {
    test(`"提交" with ${JSON.stringify(typed)} sends ${sent.length ? 'it exactly as typed' : 'nothing'} and closes`, async () => {
      await h.show('commandDialog');
      await field().fill(typed);
      await submit();
      assert.deepEqual(await h.events(), sent.map((text) => ['command-click', text]));
    });
  }

  test('the text stays across showings, so "提交" alone sends it again', async () => {
    await h.show('commandDialog');
    await field().fill('config get');
    await submit();
    await h.show('commandDialog');
    assert.equal(await field().inputValue(), 'config get');
    await submit();
    await h.show('commandDialog');
    await field().fill('reboot');
    await dialog().getByRole('button', { name: '取消' }).click();
    await h.show('commandDialog');
    assert.equal(await field().inputValue(), 'reboot');
    assert.deepEqual(await h.events(), [['command-click', 'config get'], ['command-click', 'config get']]);
  });

  test('Enter in the field neither sends nor leaves the page', async () => {
    const address = h.page.url();
    await h.show('commandDialog');
    await field().fill('ls');
    await field().press('Enter');
    await h.page.waitForTimeout(100);
    assert.equal(h.page.url(), address);
    assert.ok(await isShown(dialog()));
    assert.deepEqual(await h.events(), []);
  });
});

describe('closing without an event', () => {
  const dialogs = [
    ['configDialog', '#edit-dialog', []],
    ['commandDialog', '#command-dialog', []],
    ['updateDialog', 'section.modal:has(h5:text-is("固件升级"))', [DEVICE]],
  ];
  const ways = {
    'the close button': (dialog) => dialog.locator('.modal-header button.btn-close[aria-label="Close"]').click(),
    '取消': (dialog) => dialog.getByRole('button', { name: '取消' }).click(),
    'the Escape key': (dialog) => dialog.press('Escape'),
    'a click beside the dialog': (dialog) => dialog.click({ position: { x: 5, y: 5 } }),
  };
  for (const [ref, selector, args] of dialogs) {
    test(`${ref} closes by ${Object.keys(ways).join(', ')}`, async () => {
      const dialog = h.page.locator(selector);
      assert.equal(await dialog.evaluate((el) => `${el.tagName} ${el.className} ${el.tabIndex}`), 'SECTION modal -1');
      for (const [way, close] of Object.entries(ways)) {
        await h.show(ref, ...args);
        await until(() => isShown(dialog), { what: `${ref} to open before ${way}` });
        if (ref === 'commandDialog') await dialog.locator('input').fill('ls');
        await close(dialog);
        await until(() => isHidden(dialog), { what: `${ref} to close by ${way}` });
      }
      assert.deepEqual(await h.events(), []);
    });
  }
});

describe('firmware update dialog', () => {
  const dialog = () => h.page.locator('section.modal:has(h5:text-is("固件升级"))');
  const checks = () => fakeHost.requests.filter((r) => r.path.endsWith('/zr5873-app.json'));
  const flagLines = () => h.consoleLines.filter((line) => line.startsWith('log: 是否有新的版本:'));
  // Waits until `count` checks have completed in the dialog.
  const checked = (count) => until(() => flagLines().length >= count, { what: `${count} completed checks` });
  const rows = () => dialog().locator('.modal-body .mb-3').evaluateAll((list) => list.map((row) => [
    row.querySelector('label.form-label').textContent, row.querySelector('p.form-value').textContent,
  ]));
  const buttonClasses = () => Promise.all(['检查更新', '立即更新'].map((name) => dialog().getByRole('button', { name }).getAttribute('class')));
  const update = () => dialog().getByRole('button', { name: '立即更新' }).click();
  const recheck = () => dialog().getByRole('button', { name: '检查更新' }).click();
  const sent = async () => (await h.events()).map(([name, value]) => { assert.equal(name, 'update-click'); return value; });
  const expected = (channel, file, device = DEVICE) => ({
    version: file.version, size: file.size, model: device.info.model, md5sum: file.md5sum,
    host: SERVER_HOST, port: 80, path: imagePath(channel),
  });
  beforeEach(() => { fakeHost.requests.length = 0; });

  for (const [args, channel, file] of [
    [[DEVICE], 'firmwares', PRODUCTION],
    [[DEVICE, ''], 'firmwares', PRODUCTION],
    [[DEVICE, 'firmwares'], 'firmwares', PRODUCTION],
    [[DEVICE, 'zr5873'], 'zr5873', TESTING],
  ]) {
    test(`show(${args.length > 1 ? JSON.stringify(args[1]) : 'device'}) checks and updates from channel ${channel}`, async () => {
      const begun = Date.now();
      await h.show('updateDialog', ...args);
      await checked(1);
      const [request] = checks();
      assert.equal(request.method, 'GET');
      assert.equal(request.path, infoPath(channel));
      const stamp = Number(/^\?v=(\d+)$/.exec(request.query)?.[1]);
      assert.ok(stamp >= begun - 1000 && stamp <= Date.now(), `v=${stamp} is the time of the check`);
      const url = `http://${SERVER_HOST}${imagePath(channel)}`;
      assert.deepEqual(await rows(), [
        ['当前型号:', 'ZR5873-A'], ['当前版本:', '1.0.0'],
        ['最新版本:', file.version], ['文件哈希值:', file.md5sum], ['下载地址:', url],
      ]);
      await update();
      assert.deepEqual(await sent(), [expected(channel, file)]);
      assert.deepEqual(Object.keys((await sent())[0]), ['version', 'size', 'model', 'md5sum', 'host', 'port', 'path']);
      assert.ok(await isShown(dialog()), 'the dialog stays open until the page hides it');
      await h.hide('updateDialog');
      await until(() => isHidden(dialog()), { what: 'the dialog to close' });
      const lines = h.consoleLines.filter((line) => !line.includes('development build of Vue'));
      assert.deepEqual(lines, [
        'log: 查询最新固件信息: ZR5873-A',
        `log: 下载固件信息: http://${SERVER_HOST}${infoPath(channel)}?v=${stamp}`,
        `log: 固件信息: ${file.model} ${file.version} ${file.md5sum} ${file.size}`,
        'log: 是否有新的版本: true',
        `log: 开始升级固件: ${JSON.stringify(expected(channel, file))}`,
      ]);
    });
  }

  test('"检查更新" repeats the check for the same device and channel under a new address', async () => {
    await h.show('updateDialog', DEVICE, 'zr5873');
    await checked(1);
    await h.page.waitForTimeout(5);
    await recheck();
    await checked(2);
    const [first, second] = checks();
    assert.deepEqual([first.path, second.path], [infoPath('zr5873'), infoPath('zr5873')]);
    assert.ok(Number(second.query.slice(3)) > Number(first.query.slice(3)), `${second.query} after ${first.query}`);
  });

  for (const [firmwareVersion, flag] of [['1.0.0', true], ['2.0.0', false], ['3.0.0', true], [undefined, false], [null, false]]) {
    test(`device on ${firmwareVersion}, server on 2.0.0: flag ${flag ? 'set' : 'clear'}, "立即更新" sends all the same`, async () => {
      const device = { id: 'dev-2', info: { model: 'ZR5873-A', firmwareVersion } };
      await h.show('updateDialog', device);
      await checked(1);
      assert.equal(flagLines()[0], `log: 是否有新的版本: ${flag}`);
      assert.deepEqual(await buttonClasses(), flag ? ['btn btn-secondary', 'btn btn-danger'] : ['btn btn-primary', 'btn btn-secondary']);
      await update();
      assert.deepEqual(await sent(), [expected('firmwares', PRODUCTION, device)]);
    });
  }

  test('the parameters carry the device\'s model (or none), and the file\'s values as the file types them', async () => {
    const file = { version: 5, size: '1024', model: 'OTHER', url: 'http://elsewhere/x.bin', host: 'elsewhere', extra: 1 };
    files.set('zr5873', file);
    const device = { id: 'dev-3', info: { firmwareVersion: 4 } };
    await h.show('updateDialog', device, 'zr5873');
    await checked(1);
    assert.deepEqual(await rows(), [
      ['当前型号:', ''], ['当前版本:', '4'],
      ['最新版本:', '5'], ['文件哈希值:', ''], ['下载地址:', `http://${SERVER_HOST}${imagePath('zr5873')}`],
    ]);
    await update();
    const [parameters] = await sent();
    assert.deepEqual(parameters, { version: 5, size: '1024', host: SERVER_HOST, port: 80, path: imagePath('zr5873') });
    assert.deepEqual(Object.keys(parameters), ['version', 'size', 'host', 'port', 'path']);
  });

  test('an error page with JSON is still read, whatever its HTTP status', async () => {
    files.set('firmwares', { raw: JSON.stringify({ ...PRODUCTION, error: '镜像正在更新' }), status: 500, type: 'application/json' });
    await h.show('updateDialog', DEVICE);
    await checked(1);
    assert.deepEqual((await rows()).slice(2).map(([label]) => label), ['最新版本:', '文件哈希值:', '下载地址:', '发生错误:']);
    assert.deepEqual((await rows())[5], ['发生错误:', '镜像正在更新']);
    await update();
    assert.deepEqual(await sent(), [expected('firmwares', PRODUCTION)]);
  });

  // Each failing check follows a successful one of the same channel: the earlier file must not be sent.
  for (const [what, answer, line, errorRow] of [
    ['a page that is not JSON', { raw: '<html>502 Bad Gateway</html>', status: 502, type: 'text/html' }, 'error: 查询最新固件信息失败: SyntaxError'],
    ['JSON null', null, 'error: 固件信息为空'],
    ['JSON false', false, 'error: 固件信息为空'],
    ['JSON 0', 0, 'error: 固件信息为空'],
    ['the empty JSON text', '', 'error: 固件信息为空'],
    ['an error without version', { error: '没有可用的固件' }, null, '没有可用的固件'],
    ['an empty version', { version: '', md5sum: 'x', size: 1 }, null],
  ]) {
    test(`a check that gives ${what} leaves nothing to send`, async () => {
      await h.show('updateDialog', DEVICE);
      await checked(1);
      files.set('firmwares', answer);
      await recheck();
      await checked(2);
      if (line) assert.ok(h.consoleLines.some((l) => l.startsWith(line)), `console: ${line}`);
      const shown = await rows();
      assert.deepEqual(shown.slice(0, 2), [['当前型号:', 'ZR5873-A'], ['当前版本:', '1.0.0']]);
      const extra = shown.slice(2).map(([label]) => label);
      if (errorRow) assert.deepEqual(shown.slice(2), [['发生错误:', errorRow]]);
      else if (answer?.version === '') assert.deepEqual(extra, ['最新版本:', '文件哈希值:', '下载地址:']);
      else assert.deepEqual(extra, []);
      await update();
      assert.deepEqual(await sent(), []);
      assert.ok(h.consoleLines.includes('log: 开始升级固件: undefined'));
    });
  }

  test('while a check runs the earlier answer is gone: nothing to send until it completes', async () => {
    await h.show('updateDialog', DEVICE);
    await checked(1);
    const release = files.hold('firmwares');
    await recheck();
    await until(() => checks().length === 2, { what: 'the second request' });
    assert.deepEqual((await rows()).length, 2);
    assert.deepEqual(await buttonClasses(), ['btn btn-primary', 'btn btn-secondary']);
    await update();
    assert.deepEqual(await sent(), []);
    release({ ...PRODUCTION, version: '2.0.1' });
    await checked(2);
    await update();
    assert.deepEqual(await sent(), [expected('firmwares', { ...PRODUCTION, version: '2.0.1' })]);
  });

  // Lets a held answer reach the page and every step after it run.
  const deliver = async (release, answer, path) => {
    const finished = h.page.waitForEvent('requestfinished', (request) => new URL(request.url()).pathname === path);
    release(answer);
    await finished;
    await h.page.waitForTimeout(300);
  };

  test('a check that completes after a later showing (another device and channel) began is ignored', async () => {
    const release = files.hold('firmwares');
    await h.show('updateDialog', DEVICE);
    await until(() => checks().length === 1, { what: 'the first request' });
    const other = { id: 'dev-9', info: { model: 'ZR5873-B', firmwareVersion: '2.1.0-rc1' } };
    await h.show('updateDialog', other, 'zr5873');
    await checked(1);
    await deliver(release, { ...PRODUCTION, version: '9.9.9' }, infoPath('firmwares'));
    assert.equal(flagLines().length, 1, 'the late answer changes nothing');
    assert.deepEqual(await rows(), [
      ['当前型号:', 'ZR5873-B'], ['当前版本:', '2.1.0-rc1'],
      ['最新版本:', TESTING.version], ['文件哈希值:', TESTING.md5sum], ['下载地址:', `http://${SERVER_HOST}${imagePath('zr5873')}`],
    ]);
    assert.deepEqual(await buttonClasses(), ['btn btn-primary', 'btn btn-secondary']);
    await update();
    assert.deepEqual(await sent(), [expected('zr5873', TESTING, other)]);
  });

  test('a late answer of an earlier check does not replace the latest one', async () => {
    const release = files.hold('zr5873');
    await h.show('updateDialog', DEVICE, 'zr5873');
    await until(() => checks().length === 1, { what: 'the first request' });
    await recheck();
    await checked(1);
    await deliver(release, { ...TESTING, version: '0.0.1', md5sum: 'old' }, infoPath('zr5873'));
    assert.equal(flagLines().length, 1);
    assert.deepEqual((await rows())[2], ['最新版本:', TESTING.version]);
    await update();
    assert.deepEqual(await sent(), [expected('zr5873', TESTING)]);
  });

  test('after a failed check on the test channel the production file is not sent with the test path', async () => {
    await h.show('updateDialog', DEVICE);
    await checked(1);
    files.set('zr5873', { raw: 'not found', status: 404 });
    await h.show('updateDialog', DEVICE, 'zr5873');
    await checked(2);
    await update();
    assert.deepEqual(await sent(), []);
  });

  test('device and file texts are shown as text', async () => {
    const markup = '<img src=x onerror="window.injected=1"><b>x</b>';
    files.set('firmwares', { version: markup, md5sum: markup, error: markup, size: 1 });
    await h.show('updateDialog', { id: 'dev-4', info: { model: markup, firmwareVersion: markup } });
    await checked(1);
    assert.deepEqual((await rows()).map(([, value]) => value), [markup, markup, markup, markup, `http://${SERVER_HOST}${imagePath('firmwares')}`, markup]);
    assert.equal(await dialog().locator('img, b').count(), 0);
    assert.equal(await h.page.evaluate(() => window.injected), undefined);
  });
});
