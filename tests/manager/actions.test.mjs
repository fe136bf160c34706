// Every device action of the page as the device receives it: topic and body, and the confirmations. The
// requests that the configuration, command and firmware update dialogs send are in tests/dialogs/page.test.mjs.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { lastRequestIs } from '../support/devices.mjs';
import { startUnitPage, UNIT_ID } from '../support/device-page.mjs';
import { until } from '../support/until.mjs';

describe('device manager page: device actions', () => {
  let manager, device, close;
  before(async () => ({ manager, device, close } = await startUnitPage()));
  after(() => close?.());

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
      const request = await lastRequestIs(device, count + 1, service, data);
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
      await lastRequestIs(device, count + 1, 'device', { getInfo: {} });

      manager.answers.confirm = true;
      const before = Date.now();
      await open();
      await until(() => device.received.length === count + 2, { what: () => `the confirmed ${name}` });
      const request = device.received[count + 1];
      assert.equal(request.topic, `$things/zolk/${UNIT_ID}/${service}/actions`);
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
});
