// The configuration, remote-command and firmware update dialogs on the device manager page, end to end:
// the real broker, the fake default host with both firmware channels, simulated devices on the broker,
// and what those devices receive. Two fixtures: two listed devices with a fresh page for each case, and
// one listed device that a single page drives through all its cases.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../support/stack.mjs';
import { openPage } from '../support/page.mjs';
import { startDevice, assertRequest, lastRequestIs } from '../support/devices.mjs';
import { until } from '../support/until.mjs';
import { startUnitPage } from '../support/device-page.mjs';
import { SERVER_HOST } from '../support/tree.mjs';
import { firmwareFiles, imagePath } from './firmware-files.mjs';

const PRODUCTION = { version: '2.0.0', md5sum: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', size: 1048576, model: 'ZR5873' };
const TESTING = { version: '2.1.0-rc1', md5sum: 'ffeeddccbbaa99887766554433221100', size: 1050000, model: 'ZR5873' };
const LISTED = [
  { id: 'zr-001', name: '1号车', model: 'ZR5873-A', firmwareVersion: '1.0.0' },
  { id: 'zr-002', name: '2号车', firmwareVersion: '2.0.0' },
];

describe('dialogs on the page, two listed devices, a fresh page for each case', () => {
  const files = firmwareFiles();
  let stack;
  let devices;

  before(async () => {
    stack = await startStack({ routes: { '/stream/device/list': { devices: LISTED }, ...files.routes } });
    devices = Object.fromEntries(await Promise.all(LISTED.map(async ({ id }) => [id, await startDevice(id)])));
  });

  after(async () => {
    for (const device of Object.values(devices ?? {})) await device.close();
    await stack?.close();
  });

  let manager;
  let page;
  beforeEach(async () => {
    files.set('firmwares', PRODUCTION);
    files.set('zr5873', TESTING);
    for (const device of Object.values(devices)) device.received.length = 0;
    manager = await openPage(stack);
    page = manager.page;
    await manager.waitConnected();
  });
  afterEach(async () => {
    await manager.close();
  });

  // No further request of the action arrives (the broker is local: anything sent lands well within this).
  async function assertNoMore(device, name, count) {
    await page.waitForTimeout(300);
    assert.equal(device.actions(name).length, count, `${device.id} received ${name} ${count} time(s)`);
  }

  const isShown = (dialog) => dialog.evaluate((el) => el.classList.contains('show') && getComputedStyle(el).display === 'block');
  const isHidden = (dialog) => dialog.evaluate((el) => !el.classList.contains('show') && getComputedStyle(el).display === 'none');
  const waitHidden = (dialog, what) => until(() => isHidden(dialog), { what: () => what });

  describe('configuration dialog on the page', () => {
    const dialog = () => page.locator('#edit-dialog');
    const input = (index) => dialog().locator('input').nth(index);
    // "修改配置参数" of the device's operations tab, up to the dialog on screen.
    const openForm = async (device) => {
      await manager.select(device.id);
      await manager.tab('设备操作');
      await manager.button('修改配置参数').click();
      await until(() => isShown(dialog()), { what: () => 'the dialog' });
    };

    test('"修改配置参数" shows the configuration known before; untouched values keep their type, extra keys go back', async () => {
      const device = devices['zr-001'];
      const record = {
        'remote.publish_interval': 30, 'zolk.wakeup_interval': 600, 'zolk.charge_limit': 80,
        'zolk.charge_enabled': 1, 'device.name': '1号车', 'remote.server': 'mqtt.example.net',
      };
      await manager.select(device.id);
      await manager.tab('设备操作');
      await manager.button('读取配置参数').click();
      await device.nextAction('getConfig');
      await device.result('thing', { getConfig: record });
      await page.locator('.actions-body', { hasText: 'zolk.charge_limit' }).waitFor();

      await manager.button('修改配置参数').click();
      assertRequest(await device.nextAction('getConfig', { count: 2 }), device, 'thing', { getConfig: {} });
      await until(() => isShown(dialog()), { what: () => 'the dialog' });
      assert.deepEqual(await dialog().locator('input').evaluateAll((list) => list.map((el) => el.value)), ['30', '600', '80', '1', '1号车']);
      await input(2).fill('90');
      await input(2).press('Enter');
      await dialog().getByRole('button', { name: '提交' }).click();
      await waitHidden(dialog(), 'the dialog to close');

      const request = await device.nextAction('setConfig');
      const sent = request.body.data.setConfig;
      assert.match(sent.updated, /\d/, 'the record\'s update time goes back as the device model keeps it');
      assertRequest(request, device, 'thing', { setConfig: { ...record, 'zolk.charge_limit': '90', updated: sent.updated } });
    });

    test('a device whose configuration was not read opens an empty form; only the filled field is sent', async () => {
      const device = devices['zr-002'];
      await openForm(device);
      assert.deepEqual(await dialog().locator('input').evaluateAll((list) => list.map((el) => el.value)), ['', '', '', '', '']);
      await input(4).fill(' 2号车 ');
      await input(4).press('Tab');
      await dialog().getByRole('button', { name: '提交' }).click();
      assertRequest(await device.nextAction('setConfig'), device, 'thing', { setConfig: { 'device.name': ' 2号车 ' } });
    });

    test('"取消" sends nothing, but the getConfig of "修改配置参数" is out already', async () => {
      const device = devices['zr-002'];
      await openForm(device);
      await dialog().getByRole('button', { name: '取消' }).click();
      await waitHidden(dialog(), 'the dialog to close');
      await device.nextAction('getConfig');
      await assertNoMore(device, 'setConfig', 0);
    });
  });

  describe('remote-command dialog on the page', () => {
    const dialog = () => page.locator('#command-dialog');
    const submit = async () => {
      await dialog().getByRole('button', { name: '提交' }).click();
      await waitHidden(dialog(), 'the dialog to close');
    };

    test('the menu and the logs tab open it; the command goes as typed, again by "提交" alone; empty sends nothing', async () => {
      const device = devices['zr-001'];
      await manager.select(device.id);
      await manager.menu('执行远程命令');
      await dialog().locator('input').fill(' config get ');
      await submit();
      assertRequest(await device.nextAction('execute'), device, 'device', { execute: { command: ' config get ' } });

      await manager.tab('设备日志');
      await manager.button('远程命令').click();
      assert.equal(await dialog().locator('input').inputValue(), ' config get ');
      await submit();
      assertRequest(await device.nextAction('execute', { count: 2 }), device, 'device', { execute: { command: ' config get ' } });

      await manager.button('远程命令').click();
      await dialog().locator('input').fill('');
      await submit();
      await assertNoMore(device, 'execute', 2);
    });
  });

  describe('firmware update dialog on the page', () => {
    const dialog = () => page.locator('section.modal:has(h5:text-is("固件升级"))');
    const checks = () => manager.console.filter((line) => line.startsWith('log: 是否有新的版本:'));
    const checked = (count) => until(() => checks().length >= count, { what: () => `${count} completed checks` });
    const update = () => dialog().getByRole('button', { name: '立即更新' }).click();
    const parameters = (channel, file, model) => ({
      version: file.version, size: file.size, ...(model === undefined ? {} : { model }), md5sum: file.md5sum,
      host: SERVER_HOST, port: 80, path: imagePath(channel),
    });

    for (const [how, open, channel, file] of [
      ['the menu item "固件升级"', () => manager.menu('固件升级'), 'firmwares', PRODUCTION],
      ['"生产固件升级"', async () => { await manager.tab('固件升级'); await manager.button('生产固件升级').click(); }, 'firmwares', PRODUCTION],
      ['"测试固件升级"', async () => { await manager.tab('固件升级'); await manager.button('测试固件升级').click(); }, 'zr5873', TESTING],
    ]) {
      test(`${how} checks channel ${channel}; "立即更新" sends the update and the page hides the dialog`, async () => {
        const device = devices['zr-001'];
        const begun = stack.host.requests.length;
        await manager.select(device.id);
        await open();
        await checked(1);
        const [request] = stack.host.requests.slice(begun).filter((r) => r.path.endsWith('zr5873-app.json'));
        assert.equal(request.path, `/dist/${channel}/zr5873-app.json`);
        assert.match(request.query, /^\?v=\d+$/);
        assert.equal(await dialog().locator('p.form-value').nth(2).textContent(), file.version);
        await update();
        assertRequest(await device.nextAction('update'), device, 'firmware', { update: parameters(channel, file, 'ZR5873-A') });
        await waitHidden(dialog(), 'the page to hide the dialog');
      });
    }

    test('a device without model, already on the offered version: the flag is clear and the update goes without model', async () => {
      const device = devices['zr-002'];
      files.set('firmwares', { ...PRODUCTION, version: '2.0.0' });
      await manager.select(device.id);
      await manager.menu('固件升级');
      await checked(1);
      assert.equal(checks()[0], 'log: 是否有新的版本: false');
      assert.equal(await dialog().getByRole('button', { name: '立即更新' }).getAttribute('class'), 'btn btn-secondary');
      await update();
      const request = await device.nextAction('update');
      assertRequest(request, device, 'firmware', { update: parameters('firmwares', PRODUCTION, undefined) });
      assert.ok(!('model' in request.body.data.update));
    });

    test('a check that completes after a later showing began is ignored; a failed check sends nothing', async () => {
      const first = devices['zr-001'];
      const second = devices['zr-002'];
      const release = files.hold('firmwares');
      await manager.select(first.id);
      await manager.menu('固件升级');
      await until(() => stack.host.requests.some((r) => r.path === '/dist/firmwares/zr5873-app.json'), { what: () => 'the production check' });
      await dialog().getByRole('button', { name: '取消' }).click();
      await waitHidden(dialog(), 'the dialog to close');

      await manager.select(second.id);
      await manager.tab('固件升级');
      await manager.button('测试固件升级').click();
      await checked(1);
      const finished = page.waitForEvent('requestfinished', (r) => new URL(r.url()).pathname === '/dist/firmwares/zr5873-app.json');
      release({ ...PRODUCTION, version: '9.9.9' });
      await finished;
      await page.waitForTimeout(300);
      assert.equal(checks().length, 1);
      await update();
      assertRequest(await second.nextAction('update'), second, 'firmware', { update: parameters('zr5873', TESTING, undefined) });
      await waitHidden(dialog(), 'the page to hide the dialog');

      files.set('zr5873', { raw: '<html>503</html>', status: 503, type: 'text/html' });
      await manager.button('测试固件升级').click();
      await checked(2);
      await update();
      await assertNoMore(second, 'update', 1);
      await assertNoMore(first, 'update', 0);
      assert.ok(await isShown(dialog()), 'nothing was sent, so the dialog stays open');
    });

    test('the dialog\'s module loads the device link under the page\'s address, so there is one', async () => {
      const loads = await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name));
      assert.deepEqual(loads.filter((name) => new URL(name).pathname === '/html/zolk/qel.js'), [`${stack.server.origin}/html/zolk/qel.js?v=24.9.25`]);
      assert.ok(loads.includes(`${stack.server.origin}/html/zolk/qel-update-dialog.js`));
    });
  });
});

describe('dialogs on the page, one listed device driven by one page', () => {
  let stack, manager, device, close;
  before(async () => ({ stack, manager, device, close } = await startUnitPage()));
  after(() => close?.());

  test('sends getConfig for "修改配置参数", then the edited record from the configuration dialog', async () => {
    await device.result('thing', { getConfig: { 'remote.publish_interval': 30, 'zolk.charge_limit': 80, extra: 'kept', updated: 1700000000000 } });
    await manager.tab('设备操作');
    await until(async () => (await manager.rows()).length === 4, { what: () => 'the configuration rows' });
    const count = device.received.length;
    await manager.button('修改配置参数').click();
    await lastRequestIs(device, count + 1, 'thing', { getConfig: {} });
    const dialog = manager.page.locator('#edit-dialog');
    await dialog.waitFor({ state: 'visible' });
    const limit = dialog.locator('.col', { hasText: '充电限制上限' }).locator('input');
    assert.equal(await limit.inputValue(), '80');
    await limit.fill('90');
    await limit.press('Enter');
    await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const request = await lastRequestIs(device, count + 2, 'thing', {
      setConfig: { 'remote.publish_interval': 30, 'zolk.charge_limit': '90', extra: 'kept', updated: await manager.page.evaluate(() => new Date(1700000000000).toLocaleString()) },
    });
    assert.equal(request.service, 'thing');

    // Cancelled: the getConfig still went out, and no setConfig follows.
    await manager.button('修改配置参数').click();
    await lastRequestIs(device, count + 3, 'thing', { getConfig: {} });
    await dialog.waitFor({ state: 'visible' });
    await dialog.locator('.modal-footer button', { hasText: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await manager.button('读取配置参数').click();
    await lastRequestIs(device, count + 4, 'thing', { getConfig: {} });
  });

  test('sends the command of the remote-command dialog, and nothing for an empty one', async () => {
    const dialog = manager.page.locator('#command-dialog');
    const input = dialog.locator('input');
    const count = device.received.length;
    await manager.menu('执行远程命令');
    await dialog.waitFor({ state: 'visible' });
    await input.fill('');
    await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
    await dialog.waitFor({ state: 'hidden' });

    await manager.tab('设备日志');
    await manager.button('远程命令').click();
    await dialog.waitFor({ state: 'visible' });
    await input.fill(' ps <all> & "quoted" ');
    await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await lastRequestIs(device, count + 1, 'device', { execute: { command: ' ps <all> & "quoted" ' } });
  });

  test('sends the firmware update of the chosen channel and hides the dialog', async () => {
    const dialog = manager.page.locator('.modal', { has: manager.page.locator('.modal-title', { hasText: '固件升级' }) });
    const cases = [
      { open: () => manager.menu('固件升级'), folder: 'firmwares', version: '2.0', md5sum: 'aa11', size: 4096 },
      { open: async () => { await manager.tab('固件升级'); await manager.button('生产固件升级').click(); },
        folder: 'firmwares', version: '2.0', md5sum: 'aa11', size: 4096 },
      { open: async () => { await manager.tab('固件升级'); await manager.button('测试固件升级').click(); },
        folder: 'zr5873', version: '2.1-test', md5sum: 'bb22', size: 8192 },
    ];
    for (const { open, folder, version, md5sum, size } of cases) {
      const count = device.received.length;
      await open();
      await dialog.waitFor({ state: 'visible' });
      await dialog.locator('.form-value', { hasText: version }).waitFor();
      assert.ok(stack.host.requests.findLast((r) => r.path.endsWith('/zr5873-app.json')).path === `/dist/${folder}/zr5873-app.json`);
      await dialog.locator('.modal-footer button', { hasText: '立即更新' }).click();
      await lastRequestIs(device, count + 1, 'firmware', {
        update: { version, size, model: 'ZR-1', md5sum, host: '127.0.0.1', port: 80, path: `/dist/${folder}/zr5873-app.bin` },
      });
      await dialog.waitFor({ state: 'hidden' });
    }
  });
});
