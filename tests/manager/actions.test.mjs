// Every device action of the page as the device receives it: topic and body, the confirmations, and
// the requests that the configuration, command and firmware update dialogs make the page send.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from './stack.mjs';
import { openPage } from './page.mjs';
import { startDevice, until } from './devices.mjs';

const ID = 'unit-7';

describe('device manager page: device actions', () => {
  let stack;
  let manager;
  let device;
  before(async () => {
    stack = await startStack();
    stack.host.routes['/stream/device/list'] = { devices: [{ id: ID, name: 'Unit', model: 'ZR-1', firmwareVersion: '1.0' }] };
    stack.host.routes['/dist/firmwares/zr5873-app.json'] = { version: '2.0', md5sum: 'aa11', size: 4096, model: 'ZR-1' };
    stack.host.routes['/dist/zr5873/zr5873-app.json'] = { version: '2.1-test', md5sum: 'bb22', size: 8192 };
    manager = await openPage(stack);
    await manager.waitConnected();
    device = await startDevice(ID);
    await manager.select(ID);
  });
  after(async () => {
    await device?.close();
    await manager?.close();
    await stack?.close();
  });

  // The last request the device received; checks its topic and its exact text.
  async function lastRequestIs(count, service, data) {
    await until(() => device.received.length >= count, { what: () => `request ${count} to reach the device` });
    assert.equal(device.received.length, count, 'exactly one more request');
    const request = device.received[count - 1];
    assert.equal(request.topic, `$things/zolk/${ID}/${service}/actions`);
    assert.match(request.body.mid, /^\d+$/);
    assert.equal(request.text, JSON.stringify({ type: 'action', did: ID, mid: request.body.mid, data }));
    return request;
  }

  const plainActions = [
    { tab: '设备信息', control: '读取设备信息', service: 'device', data: { getInfo: {} } },
    { tab: '设备信息', control: '读取设备状态', service: 'device', data: { getStatus: {} } },
    { tab: '设备信息', control: '读取定位状态', service: 'location', data: { getStatus: {} } },
    { tab: '设备属性', control: '读取设备属性', service: 'thing', data: { getStatus: {} } },
    { tab: '固件升级', control: '读取固件状态', service: 'firmware', data: { getStatus: {} } },
    { tab: '设备日志', control: '读取日志', service: 'device', data: { getLogs: {} } },
    { tab: '设备操作', control: '读取配置参数', service: 'thing', data: { getConfig: {} } },
  ];

  it('sends each read action of the tabs with empty parameters and rising message ids', async () => {
    let mid = -1;
    for (const { tab, control, service, data } of plainActions) {
      await manager.tab(tab);
      const count = device.received.length;
      await manager.button(control).click();
      const request = await lastRequestIs(count + 1, service, data);
      assert.ok(Number(request.body.mid) > mid, `${control}: the message id grows`);
      mid = Number(request.body.mid);
    }
  });

  it('asks before setting the clock and rebooting, and sends nothing when declined', async () => {
    const cases = [
      { open: () => manager.menu('重启设备'), question: '你确定要重启这台设备吗？', service: 'device', name: 'reboot' },
      { open: () => manager.menu('同步时间'), question: '你确定要同步这台设备的时间吗？', service: 'device', name: 'setTime' },
      { open: async () => { await manager.tab('设备信息'); await manager.button('同步时间').click(); },
        question: '你确定要同步这台设备的时间吗？', service: 'device', name: 'setTime' },
    ];
    for (const { open, question, service, name } of cases) {
      manager.answers.confirm = false;
      const asked = manager.dialogs.length;
      const count = device.received.length;
      await open();
      await until(() => manager.dialogs.length > asked, { what: () => `the question for ${name}` });
      assert.deepEqual(manager.dialogs.at(-1), { type: 'confirm', message: question });
      // A request sent after the declined one arrives first if the declined one went out at all.
      await manager.tab('设备信息');
      await manager.button('读取设备信息').click();
      await lastRequestIs(count + 1, 'device', { getInfo: {} });

      manager.answers.confirm = true;
      const before = Date.now();
      await open();
      await until(() => device.received.length === count + 2, { what: () => `the confirmed ${name}` });
      const request = device.received[count + 1];
      assert.equal(request.topic, `$things/zolk/${ID}/${service}/actions`);
      assert.deepEqual(Object.keys(request.body), ['type', 'did', 'mid', 'data']);
      if (name === 'reboot') {
        assert.deepEqual(request.body.data, { reboot: { delay: 3 } });
      } else {
        const { timestamp } = request.body.data.setTime;
        assert.equal(typeof timestamp, 'number');
        assert.ok(timestamp >= before && timestamp <= Date.now(), 'the time of confirming, in milliseconds');
      }
    }
  });

  it('sends getConfig for "修改配置参数", then the edited record from the configuration dialog', async () => {
    await device.result('thing', { getConfig: { 'remote.publish_interval': 30, 'zolk.charge_limit': 80, extra: 'kept', updated: 1700000000000 } });
    await manager.tab('设备操作');
    await until(async () => (await manager.rows()).length === 4, { what: () => 'the configuration rows' });
    const count = device.received.length;
    await manager.button('修改配置参数').click();
    await lastRequestIs(count + 1, 'thing', { getConfig: {} });
    const dialog = manager.page.locator('#edit-dialog');
    await dialog.waitFor({ state: 'visible' });
    const limit = dialog.locator('.col', { hasText: '充电限制上限' }).locator('input');
    assert.equal(await limit.inputValue(), '80');
    await limit.fill('90');
    await limit.press('Enter');
    await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const request = await lastRequestIs(count + 2, 'thing', {
      setConfig: { 'remote.publish_interval': 30, 'zolk.charge_limit': '90', extra: 'kept', updated: await manager.page.evaluate(() => new Date(1700000000000).toLocaleString()) },
    });
    assert.equal(request.service, 'thing');

    // Cancelled: the getConfig still went out, and no setConfig follows.
    await manager.button('修改配置参数').click();
    await lastRequestIs(count + 3, 'thing', { getConfig: {} });
    await dialog.waitFor({ state: 'visible' });
    await dialog.locator('.modal-footer button', { hasText: '取消' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await manager.button('读取配置参数').click();
    await lastRequestIs(count + 4, 'thing', { getConfig: {} });
  });

  it('sends the command of the remote-command dialog, and nothing for an empty one', async () => {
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
    await lastRequestIs(count + 1, 'device', { execute: { command: ' ps <all> & "quoted" ' } });
  });

  it('sends the firmware update of the chosen channel and hides the dialog', async () => {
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
      await lastRequestIs(count + 1, 'firmware', {
        update: { version, size, model: 'ZR-1', md5sum, host: '127.0.0.1', port: 80, path: `/dist/${folder}/zr5873-app.bin` },
      });
      await dialog.waitFor({ state: 'hidden' });
    }
  });
});
