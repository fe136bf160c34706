// Device data nested deeper than the browser can print again, in every view that prints device data:
// the view shows a marker (or, for a message, its received text) and goes on drawing what comes later,
// and a request holding such a value is not sent. Real broker, fake default host, simulated device.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDevicePage } from '../support/device-page.mjs';
import { until } from '../support/until.mjs';
import { nestedList, UNPRINTABLE } from '../support/nesting.mjs';

const ID = 'deep-1';
const NESTED = nestedList();
// Bodies are written by hand: Node cannot write such a value as JSON either.
const body = (type, data) => `{"type":"${type}","did":"${ID}","mid":"9","data":${data}}`;
const topic = (service, kind) => `$things/zolk/${ID}/${service}/${kind}`;

describe('device manager page: device values nested too deep to print', () => {
  let stack, manager, device, close;
  before(async () => {
    ({ stack, manager, device, close } = await startDevicePage({ id: ID, name: 'Deep' }, {
      '/dist/firmwares/zr5873-app.json': { version: '2.0', md5sum: 'aa11', size: 4096 },
    }));
    const unprintable = await manager.page.evaluate((text) => {
      try {
        JSON.stringify(JSON.parse(text), null, 2);
        return false;
      } catch {
        return true;
      }
    }, NESTED);
    assert.ok(unprintable, 'the fixture is beyond what this browser can print');
  });
  after(() => close?.());

  // Every view kept drawing: no render of the page failed.
  const failedRenders = () => manager.console.filter((line) => /Unhandled error|pageerror/.test(line));
  const valueOf = async (title, name) => (await manager.rows(title)).find((row) => row.name === name)?.value;

  it('properties tab: shows the marker, then later reports', async () => {
    await manager.tab('设备属性');
    await device.publishRaw(topic('thing', 'property'), body('property', `{"battery":{"soc":50,"deep":${NESTED}}}`));
    await until(async () => (await valueOf('设备状态 - battery', 'soc')) === '50%', { what: () => 'the first report' });
    assert.equal(await valueOf('设备状态 - battery', 'deep'), UNPRINTABLE);
    await device.report({ battery: { soc: 51 }, vehicle: { speed: 7 } });
    await until(async () => (await valueOf('设备状态 - battery', 'soc')) === '51%', { what: () => 'the later report' });
    assert.equal(await valueOf('设备状态 - vehicle', 'speed'), '7km/h');
    assert.equal(await valueOf('设备状态 - battery', 'deep'), UNPRINTABLE);
    assert.deepEqual(failedRenders(), []);
  });

  it('logs tab: shows the marker for such a log event, then later log lines', async () => {
    await manager.tab('设备日志');
    await manager.button('清除日志').click();
    await device.publishRaw(topic('device', 'event'), body('event', `{"log":${NESTED}}`));
    await device.log('after the deep entry');
    const lines = () => manager.page.locator('.logs-body pre > div').allTextContents();
    await until(async () => (await lines()).length === 2, { what: () => 'both log entries' });
    assert.deepEqual(await lines(), [UNPRINTABLE, 'after the deep entry']);
    assert.deepEqual(failedRenders(), []);
  });

  it('messages tab: an opened card shows the received text, and later messages still show', async () => {
    await manager.tab('历史消息');
    await manager.page.locator('.messages-list-actions a', { hasText: '清除' }).click();
    const deepText = body('event', `{"deep":${NESTED}}`);
    await device.publishRaw(topic('device', 'event'), deepText);
    await until(() => manager.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices['deep-1'].messages.length === 1)),
      { what: () => 'the deep message in the history' });
    const search = manager.page.locator('.messages-list-actions input');
    await search.fill('deep-1'); // a new search text rebuilds the list
    const cards = manager.page.locator('.messages-list .navbar-item');
    await until(async () => (await cards.count()) === 1, { what: () => 'the deep card' });
    await cards.first().click();
    assert.equal(await cards.first().locator('main').textContent(), deepText);

    await device.event({ note: 'later' });
    await until(() => manager.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices['deep-1'].messages.length === 2)),
      { what: () => 'the later message in the history' });
    await search.fill('deep');
    await until(async () => (await cards.count()) === 2, { what: () => 'the later card' });
    assert.equal(await cards.first().locator('main').textContent(), deepText, 'the open card stays open');
    await cards.nth(1).click();
    assert.match(await cards.nth(1).locator('main').textContent(), /"note": "later"/);
    assert.deepEqual(failedRenders(), []);
  });

  // [tab, button, route, the history as JSON text, the cells of the row after the deep one]
  const histories = [
    ['设备事件', '读取事件', '/stream/device/events',
      `{"events":[{"time":${NESTED},"name":"deep","did":"${ID}","data":${NESTED}},{"time":0,"name":"later","did":"${ID}","data":{"a":1}}]}`,
      (time) => [time, 'later', ID, '{"a":1}']],
    ['设备位置', '读取定位状态', '/stream/device/positions',
      `{"positions":[{"updated":${NESTED},"lng":${NESTED},"lat":1},{"updated":0,"lng":120.5,"lat":30.25,"state":"ok"}]}`,
      (time) => [time, '120.5', '30.25', '', '', '', '', 'ok']],
  ];
  for (const [tab, button, route, history, laterRow] of histories) {
    it(`${tab} table: shows the rows of a history that holds such values`, async () => {
      stack.host.routes[route] = { raw: history, type: 'application/json' };
      await manager.tab(tab);
      await manager.button(button).click();
      const rows = manager.page.locator('.navbar-body table tbody tr');
      await until(async () => (await rows.count()) === 2, { what: () => `the ${tab} rows` });
      const cells = await rows.evaluateAll((list) => list.map((row) => [...row.cells].map((cell) => cell.textContent)));
      const [invalid, epoch] = await manager.page.evaluate(() => [new Date(NaN).toLocaleString(), new Date(0).toLocaleString()]);
      assert.equal(cells[0][0], invalid, 'a time that cannot be read');
      // Written as JSON where the browser manages that, else the marker.
      assert.ok([UNPRINTABLE, NESTED].includes(cells[0][tab === '设备事件' ? 3 : 1]));
      assert.deepEqual(cells[1], laterRow(epoch));
      assert.deepEqual(failedRenders(), []);
    });
  }

  it('configuration: the tab and the dialog show the marker, and such a record is not sent', async () => {
    await device.publishRaw(topic('thing', 'result'), body('result', `{"getConfig":{"device.name":${NESTED},"remote.publish_interval":30}}`));
    await manager.tab('设备操作');
    await until(async () => (await valueOf(undefined, 'remote.publish_interval')) === '30s', { what: () => 'the configuration rows' });
    assert.equal(await valueOf(undefined, 'device.name'), UNPRINTABLE);

    await manager.button('修改配置参数').click();
    await device.nextAction('getConfig');
    const dialog = manager.page.locator('#edit-dialog');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await dialog.locator('.col', { hasText: '设备名称' }).locator('input').inputValue(), UNPRINTABLE);
    assert.equal(await dialog.locator('.col', { hasText: '属性上报间隔' }).locator('input').inputValue(), '30');
    const errors = manager.console.length;
    await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await until(() => manager.console.slice(errors).some((line) => line.startsWith('error: sendAction:')),
      { what: () => 'the failure in the console' });

    // Later requests go out, and a later configuration shows.
    await manager.button('读取配置参数').click();
    await device.nextAction('getConfig', { count: 2 });
    assert.deepEqual(device.actions('setConfig'), []);
    await device.result('thing', { getConfig: { 'remote.publish_interval': 60 } });
    await until(async () => (await valueOf(undefined, 'remote.publish_interval')) === '60s', { what: () => 'the later configuration' });
    assert.deepEqual(failedRenders(), []);
  });

  it('firmware update: the dialog shows the marker for the model, and sends no update', async () => {
    await device.publishRaw(topic('device', 'result'), body('result', `{"getInfo":{"model":${NESTED},"firmwareVersion":"1.0"}}`));
    await manager.tab('设备信息');
    await until(async () => (await valueOf('设备信息', 'model')) === UNPRINTABLE, { what: () => 'the information rows' });
    const dialog = manager.page.locator('.modal', { has: manager.page.locator('.modal-title', { hasText: '固件升级' }) });
    await manager.menu('固件升级');
    await dialog.waitFor({ state: 'visible' });
    await dialog.locator('.form-value', { hasText: '2.0' }).waitFor();
    assert.deepEqual(await dialog.locator('.form-value').allTextContents().then((texts) => texts.slice(0, 2)), [UNPRINTABLE, '1.0']);
    const errors = manager.console.length;
    await dialog.locator('.modal-footer button', { hasText: '立即更新' }).click();
    await until(() => manager.console.slice(errors).some((line) => line.startsWith('error: sendAction:')),
      { what: () => 'the failure in the console' });

    // A later request reaches the device, so an update sent before it would have arrived by then.
    await dialog.waitFor({ state: 'hidden' });
    const infoRequests = device.actions('getInfo').length;
    await manager.button('读取设备信息').click();
    await device.nextAction('getInfo', { count: infoRequests + 1 });
    assert.deepEqual(device.actions('update'), []);
    assert.deepEqual(failedRenders(), []);
  });
});
