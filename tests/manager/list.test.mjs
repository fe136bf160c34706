// The device list, the selection and the views of each tab, against the real broker, the fake default
// host and simulated devices.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../support/stack.mjs';
import { openPage } from '../support/page.mjs';
import { startDevice } from '../support/devices.mjs';
import { until } from '../support/until.mjs';

const ERROR_CODE = '000A003444547844444444E6';

describe('device manager page: list, selection and tabs', () => {
  let stack;
  before(async () => { stack = await startStack(); });
  after(async () => { await stack?.close(); });

  // Each test gets its own device list, page and devices.
  async function setUp(listed = [], ids = [], viewport = undefined) {
    stack.host.routes['/stream/device/list'] = { devices: listed };
    const manager = await openPage(stack, { viewport });
    await manager.waitConnected();
    const devices = {};
    for (const id of ids) devices[id] = await startDevice(id);
    return {
      manager,
      page: manager.page,
      devices,
      async close() {
        for (const device of Object.values(devices)) await device.close();
        await manager.close();
      },
    };
  }

  it('shows "列表为空" and no details without a device list or reports', async () => {
    const t = await setUp();
    try {
      await t.page.locator('.left-navbar footer', { hasText: '列表为空' }).waitFor();
      assert.equal(await t.page.locator('.left-navbar .navbar-item').count(), 0);
      assert.equal(await t.page.locator('.device-details-block').count(), 0);
      assert.deepEqual(await t.page.locator('.app-header .action-button').allTextContents(),
        [' 连接状态', ' 设置', ' 加载...', 'v=24.9.25']);
      assert.ok(stack.host.requests.some((r) => r.path === '/stream/device/list'));
    } finally {
      await t.close();
    }
  });

  it('lists the host\'s devices in table order with their names, then devices that report', async () => {
    const t = await setUp([
      { id: 'beta', name: 'Beta unit' },
      { id: '20', name: '', deviceId: 'D-20' },
      { id: '3' },
      { name: 'no id is skipped' },
      { id: 'alpha', name: 'Alpha unit' },
    ], ['newcomer']);
    try {
      await t.manager.waitListed('alpha');
      assert.deepEqual(await t.manager.listedIds(), ['3', '20', 'beta', 'alpha']);
      assert.deepEqual(await t.page.locator('.left-navbar .subtitle').allTextContents(), ['--', 'D-20', 'Beta unit', 'Alpha unit']);
      await t.devices.newcomer.report({ speed: 1 });
      await t.manager.waitListed('newcomer');
      assert.deepEqual(await t.manager.listedIds(), ['3', '20', 'beta', 'alpha', 'newcomer']);
      assert.equal(await t.manager.entry('newcomer').locator('.subtitle').textContent(), '--');
    } finally {
      await t.close();
    }
  });

  it('selects by a click, marks the entry, keeps the tab and shows the new device\'s views', async () => {
    const t = await setUp([{ id: 'd1', name: 'One', model: 'M1' }, { id: 'd2', name: 'Two', model: 'M2' }]);
    try {
      await t.manager.waitListed('d2');
      await t.manager.select('d1');
      assert.equal(await t.page.locator('.left-navbar .navbar-item.active .title span').textContent(), 'd1');
      assert.equal(await t.page.locator('.device-details-tabs a.active').textContent(), '设备信息');
      const info = await t.manager.rows('设备信息');
      assert.deepEqual(info.map((r) => r.name), ['id', 'name', 'model', 'updated']);
      assert.deepEqual(info.slice(0, 3).map((r) => [r.title, r.value]), [['设备 ID', 'd1'], ['设备名称', 'One'], ['模型', 'M1']]);
      await t.manager.tab('设备操作');
      await t.manager.select('d2');
      assert.equal(await t.page.locator('.left-navbar .navbar-item.active').count(), 1);
      assert.equal(await t.page.locator('.left-navbar .navbar-item.active .title span').textContent(), 'd2');
      assert.equal(await t.page.locator('.device-details-tabs a.active').textContent(), '设备操作');
      assert.deepEqual(await t.page.locator('.device-details-tabs a').allTextContents(),
        ['设备信息', '设备属性', '告警状态', '设备事件', '固件升级', '设备位置', '设备日志', '设备操作', '历史消息']);
      // Tab buttons carry no link target, so a click never changes the address.
      assert.equal(await t.page.locator('.device-details-tabs a[href]').count(), 0);
      await t.manager.tab('设备信息');
      assert.equal((await t.manager.rows('设备信息'))[2].value, 'M2');
    } finally {
      await t.close();
    }
  });

  it('fills the status and location cards of tab "设备信息" as the results arrive', async () => {
    const t = await setUp([{ id: 'd1' }], ['d1']);
    try {
      await t.manager.select('d1');
      assert.equal(await t.page.locator('.description-title').allTextContents().then((x) => x.join('|')), '设备信息');
      await t.devices.d1.result('device', { getStatus: { signal: -70, used: 1024, updated: 0 } });
      await t.page.locator('.description-title', { hasText: '设备状态' }).waitFor();
      const status = await t.manager.rows('设备状态');
      assert.deepEqual(status.map((r) => [r.name, r.title, r.value]).slice(0, 2), [['signal', '信号强度', '-70'], ['used', '已用内存容量', '1024B']]);
      await t.devices.d1.result('location', { getStatus: { lng: 113.5, lat: 22.25, updated: 1700000000000 } });
      await t.page.locator('.description-title', { hasText: '定位状态' }).waitFor();
      const location = await t.manager.rows('定位状态');
      assert.deepEqual(location.map((r) => r.value).slice(0, 2), ['113.5°', '22.25°']);
      const expected = await t.page.evaluate(() => new Date(1700000000000).toLocaleString());
      assert.equal(location[2].value, expected);
      // A record replaced whole: the status without signal shows no signal row.
      await t.devices.d1.result('device', { getStatus: { used: 2048 } });
      await until(async () => (await t.manager.rows('设备状态'))[0]?.name === 'used', { what: () => 'the new status rows' });
      assert.deepEqual((await t.manager.rows('设备状态')).map((r) => r.name), ['used', 'updated']);
    } finally {
      await t.close();
    }
  });

  it('shows a section per object-valued property, with the schema\'s titles and units', async () => {
    const t = await setUp([{ id: 'd1' }], ['d1']);
    try {
      await t.manager.select('d1');
      await t.manager.tab('设备属性');
      await t.manager.button('读取设备属性').waitFor();
      await t.devices.d1.report({ speed: 12, mode: 'eco' });
      await t.devices.d1.report({ battery: { soc: 85, maxVoltageNo: 3, voltage: 0 }, odd: { x: 1 }, list: [5, 6], empty: null });
      await t.page.locator('section.sections').nth(2).waitFor();
      assert.deepEqual(await t.page.locator('section.sections .description-title').allTextContents(),
        ['设备状态 - battery', '设备状态 - odd', '设备状态 - list']);
      const battery = await t.manager.rows('设备状态 - battery');
      assert.deepEqual(battery.map((r) => [r.name, r.title, r.value]).slice(0, 3),
        [['soc', '电池状态', '85%'], ['maxVoltageNo', '电池最大温度NO'.replace('温度', '电压'), '3'], ['voltage', '电池电压', '0V']]);
      assert.equal(battery[3].name, 'updated');
      assert.deepEqual((await t.manager.rows('设备状态 - odd')).map((r) => [r.name, r.title, r.value]).slice(0, 1), [['x', '', '1']]);
      assert.deepEqual((await t.manager.rows('设备状态 - list')).map((r) => [r.name, r.value]), [['0', '5'], ['1', '6']]);
    } finally {
      await t.close();
    }
  });

  it('shows the decoded alarms, and the single "updated" row after an undecodable code', async () => {
    const t = await setUp([{ id: 'd1' }], ['d1']);
    try {
      await t.manager.select('d1');
      await t.manager.tab('告警状态');
      await t.devices.d1.report({ battery: { errorCode: ERROR_CODE } });
      await until(async () => (await t.manager.rows()).length === 45, { what: () => '45 alarm rows' });
      const rows = await t.manager.rows();
      assert.deepEqual(rows[0], { name: 'chargeContactor1NAdhesion', title: '充负1继电器粘连故障', value: '0' });
      assert.deepEqual(rows.find((r) => r.name === 'rechargeOverCurrent'), { name: 'rechargeOverCurrent', title: '回充电流超限故障', value: '3' });
      assert.equal(rows[44].name, 'updated');
      assert.equal(rows[44].title, '最后更新时间');
      await t.devices.d1.report({ battery: { errorCode: '000' } });
      await until(async () => (await t.manager.rows()).length === 1, { what: () => 'the single updated row' });
      assert.equal((await t.manager.rows())[0].name, 'updated');
    } finally {
      await t.close();
    }
  });

  it('loads the event and position histories of the selection and keeps them across selections', async () => {
    const t = await setUp([{ id: 'dev 1/ü' }, { id: 'd2' }]);
    try {
      stack.host.routes['/stream/device/events'] = (url) => ({
        events: [
          { time: 1700000000000, name: 'boot', did: url.searchParams.get('did'), data: { reason: 'power' } },
          { time: '2024-01-02T03:04:05Z', name: 'alarm', did: 'x' },
          { name: 'no time' },
        ],
      });
      stack.host.routes['/stream/device/positions'] = {
        positions: [{ updated: 1700000000000, lng: 113.1, lat: 22.2, altitude: 5, accuracy: 3, heading: 90, speed: 40, state: 1 }],
      };
      await t.manager.waitListed('d2');
      await t.manager.select('dev 1/ü');
      await t.manager.tab('设备事件');
      await t.page.locator('.events-body p', { hasText: '暂无事件' }).waitFor();
      await t.manager.button('读取事件').click();
      await t.page.locator('.events-body table tbody tr').nth(2).waitFor();
      const request = stack.host.requests.findLast((r) => r.path === '/stream/device/events');
      assert.equal(request.query, '?did=dev%201%2F%C3%BC');
      const cells = await t.page.locator('.events-body table tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
      const [first, second, invalid] = await t.page.evaluate(() => [
        new Date(1700000000000).toLocaleString(), new Date('2024-01-02T03:04:05Z').toLocaleString(), new Date(undefined).toLocaleString()]);
      assert.deepEqual(cells, [
        [first, 'boot', 'dev 1/ü', '{"reason":"power"}'],
        [second, 'alarm', 'x', ''],
        [invalid, 'no time', '', ''],
      ]);
      assert.deepEqual(await t.page.locator('.events-body thead th').allTextContents(), ['时间', '事件', '设备', '详情']);

      // Another selection keeps the table; an answer without a list, or a failed one, keeps it too.
      await t.manager.select('d2');
      assert.equal(await t.page.locator('.events-body table tbody tr').count(), 3);
      stack.host.routes['/stream/device/events'] = { something: [] };
      await t.manager.button('读取事件').click();
      stack.host.routes['/stream/device/events'] = { raw: 'not json', type: 'text/html' };
      const errors = t.manager.console.length;
      await t.manager.button('读取事件').click();
      await until(() => t.manager.console.slice(errors).some((l) => l.startsWith('error:')), { what: () => 'the failure in the console' });
      assert.equal(await t.page.locator('.events-body table tbody tr').count(), 3);

      await t.manager.tab('设备位置');
      await t.page.locator('.location-body p', { hasText: '暂无记录' }).waitFor();
      await t.manager.button('读取定位状态').click();
      await t.page.locator('.location-body table tbody tr').waitFor();
      assert.equal(stack.host.requests.findLast((r) => r.path === '/stream/device/positions').query, '?did=d2');
      assert.deepEqual(await t.page.locator('.location-body thead th').allTextContents(), ['时间', '经度', '纬度', '高度', '精度', '方向', '速度', '状态']);
      assert.deepEqual(await t.page.locator('.location-body tbody td').allTextContents(), [first, '113.1', '22.2', '5', '3', '90', '40', '1']);
    } finally {
      stack.host.routes['/stream/device/events'] = { events: [] };
      stack.host.routes['/stream/device/positions'] = { positions: [] };
      await t.close();
    }
  });

  it('follows the selection\'s log lines, clears them in place and goes on appending', async () => {
    const t = await setUp([{ id: 'd1' }, { id: 'd2' }], ['d1', 'd2']);
    try {
      await t.manager.select('d1');
      await t.manager.tab('设备日志');
      const lines = t.page.locator('.logs-body pre > div');
      await t.devices.d1.log('first line');
      await t.devices.d1.event({ log: 'from an event' }, 'thing');
      await t.devices.d2.log('other device');
      await until(async () => (await lines.count()) === 2, { what: () => 'two log lines' });
      assert.deepEqual(await lines.allTextContents(), ['first line', 'from an event']);
      await t.manager.button('清除日志').click();
      await until(async () => (await lines.count()) === 0, { what: () => 'the cleared log' });
      await t.devices.d1.log('after clearing');
      await until(async () => (await lines.count()) === 1, { what: () => 'the line after clearing' });
      assert.equal(await lines.textContent(), 'after clearing');
      await t.manager.select('d2');
      assert.deepEqual(await lines.allTextContents(), ['other device']);
    } finally {
      await t.close();
    }
  });

  it('shows the configuration rows on tab "设备操作"', async () => {
    const t = await setUp([{ id: 'd1' }], ['d1']);
    try {
      await t.manager.select('d1');
      await t.manager.tab('设备操作');
      assert.equal(await t.manager.rows().then((r) => r.length), 0);
      await t.devices.d1.result('thing', { getConfig: { 'zolk.charge_limit': 80, 'device.name': 'van', extra: true } });
      await until(async () => (await t.manager.rows()).length === 4, { what: () => 'the configuration rows' });
      assert.deepEqual((await t.manager.rows()).slice(0, 3), [
        { name: 'zolk.charge_limit', title: '充电限制', value: '80%' },
        { name: 'device.name', title: '设备名称', value: 'van' },
        { name: 'extra', title: '', value: 'true' },
      ]);
    } finally {
      await t.close();
    }
  });

  it('shows a snapshot of the message history, filters it by topic and clears it', async () => {
    const t = await setUp([{ id: 'd1' }, { id: 'd2' }], ['d1', 'd2']);
    try {
      await t.manager.select('d1');
      await t.devices.d1.report({ speed: 1 });
      await t.devices.d1.result('firmware', { getStatus: { state: 'idle' } });
      await t.devices.d1.send('device', 'event', { type: 'event', did: 'd1', mid: '7', data: { other: 1 } });
      await t.devices.d1.publishRaw('$things/zolk/d1/thing/property', 'not json');
      await t.devices.d2.report({ speed: 2 });
      const cards = t.page.locator('.messages-list .navbar-item');
      const shown = t.page.locator('.messages-list .navbar-item:visible');
      await until(() => t.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices.d1.messages.length === 3)),
        { what: () => 'three messages of d1' });
      await t.manager.tab('历史消息');
      assert.deepEqual(await cards.locator('header span').allTextContents(),
        ['$things/zolk/d1/thing/property', '$things/zolk/d1/firmware/result', '$things/zolk/d1/device/event']);

      // Messages that arrive while the tab is open wait for the next rebuild.
      await t.devices.d1.report({ speed: 3 });
      await until(() => t.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices.d1.messages.length === 4)),
        { what: () => 'the fourth message' });
      assert.equal(await cards.count(), 3);

      const search = t.page.locator('.messages-list-actions input');
      assert.equal(await search.getAttribute('placeholder'), '搜索');
      await search.fill('firmware');
      await until(async () => (await shown.count()) === 1, { what: () => 'one shown card' });
      assert.equal(await cards.count(), 4, 'hidden cards stay in the document');
      assert.equal(await shown.locator('header span').textContent(), '$things/zolk/d1/firmware/result');
      await search.fill('Firmware');
      await until(async () => (await shown.count()) === 0, { what: () => 'no shown card' });
      await search.fill('things');
      await until(async () => (await shown.count()) === 4, { what: () => 'all four cards' });

      // Leaving and coming back starts with an empty search and a fresh snapshot.
      await t.manager.tab('设备信息');
      await t.manager.tab('历史消息');
      assert.equal(await search.inputValue(), '');

      // A card opens on a click and closes on "收起".
      const card = cards.nth(1);
      await card.click();
      assert.equal(await card.locator('main').textContent(), JSON.stringify({ type: 'result', did: 'd1', mid: '1', data: { getStatus: { state: 'idle' } } }, null, 4));
      await card.locator('header button', { hasText: '收起' }).click();
      assert.equal(await card.locator('header button').count(), 0);

      await t.page.locator('.messages-list-actions a', { hasText: '清除' }).click();
      await until(async () => (await cards.count()) === 0, { what: () => 'the cleared list' });
      await t.devices.d1.report({ speed: 4 });
      await until(() => t.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices.d1.messages.length === 1)),
        { what: () => 'the message after clearing' });
      await t.manager.select('d2');
      assert.deepEqual(await cards.locator('header span').allTextContents(), ['$things/zolk/d2/thing/property']);
      await t.manager.select('d1');
      assert.equal(await cards.count(), 1);
    } finally {
      await t.close();
    }
  });

  it('finds a device by a numeric did, and drops a deleted device from the list only', async () => {
    const t = await setUp([{ id: '123' }, { id: 'd2' }], ['d2']);
    try {
      await t.manager.waitListed('123');
      await t.manager.select('123');
      await t.manager.tab('设备日志');
      const numeric = await startDevice('123');
      try {
        await numeric.send('device', 'result', { type: 'result', did: 123, mid: '1', data: { getInfo: { model: 'numeric' } } });
        await t.manager.tab('设备信息');
        await until(async () => (await t.manager.rows('设备信息')).some((r) => r.value === 'numeric'), { what: () => 'the numeric did\'s info' });
      } finally {
        await numeric.close();
      }

      await t.manager.select('d2');
      await t.manager.menu('删除设备');
      await until(async () => (await t.manager.listedIds()).length === 1, { what: () => 'the shorter list' });
      assert.deepEqual(await t.manager.listedIds(), ['123']);
      assert.equal(await t.page.locator('.device-details-title h4').textContent(), 'd2');
      assert.equal(t.devices.d2.received.length, 0, 'deleting sends nothing');
      // The deleted model takes no more messages; the next report makes a new entry at the end.
      await t.devices.d2.report({ vehicle: { speed: 5 } });
      await t.manager.waitListed('d2');
      assert.deepEqual(await t.manager.listedIds(), ['123', 'd2']);
      // Entries are marked by id, so the new entry shows as selected; the selection itself stays on the
      // old model, which never took the report.
      assert.equal(await t.page.locator('.left-navbar .navbar-item.active .title span').textContent(), 'd2');
      assert.equal(await t.page.locator('.device-details-title h4').textContent(), 'd2');
      await t.manager.tab('设备属性');
      await t.manager.button('读取设备属性').waitFor();
      assert.equal(await t.page.locator('section.sections').count(), 0);
      assert.equal(await t.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices.d2.properties.vehicle?.speed)), 5);
    } finally {
      await t.close();
    }
  });

  it('shows markup in device ids, names, properties, log lines and topics as text and runs none of it', async () => {
    const markup = '<img src=x onerror="window.injected=1"><b>bold</b>';
    // A device id is one topic segment, so it holds no "/".
    const id = 'm<img src=x onerror="window.injected=2"><b>bold';
    const t = await setUp([{ id, name: `name${markup}` }], [id]);
    try {
      await t.manager.waitListed(id);
      assert.equal(await t.manager.entry(id).locator('.subtitle').textContent(), `name${markup}`);
      await t.manager.select(id);
      const device = t.devices[id];
      await device.report({ vehicle: { vin: markup } });
      await device.log(`log${markup}`);
      await device.result('device', { getInfo: { model: markup } });
      await until(async () => (await t.manager.rows("设备信息")).some((r) => r.value === markup), { what: () => 'the model row' });
      await t.manager.tab('设备属性');
      assert.equal((await t.manager.rows('设备状态 - vehicle'))[0].value, markup);
      await t.manager.tab('设备日志');
      assert.deepEqual(await t.page.locator('.logs-body pre > div').allTextContents(), [`log${markup}`]);
      await t.manager.tab('历史消息');
      const topics = await t.page.locator('.messages-list .navbar-item header span').allTextContents();
      assert.ok(topics.includes(`$things/zolk/${id}/device/result`), topics.join());
      assert.equal(await t.page.locator('#app img, #app b').count(), 0);
      assert.equal(await t.page.evaluate(() => window.injected), undefined);
    } finally {
      await t.close();
    }
  });

  it('shows a snapshot of the connection status on "连接状态" and hides it on "关闭"', async () => {
    const t = await setUp();
    try {
      const panel = t.page.locator('.right-dialog');
      assert.equal(await panel.count(), 0);
      await t.page.locator('.app-header a', { hasText: '连接状态' }).click();
      const rows = await panel.locator('li').evaluateAll((items) => items.map((li) => [li.querySelector('label').textContent, li.querySelector('span').textContent]));
      assert.deepEqual(rows.map((r) => r[0]), ['clientId', 'reconnectCount', 'state', 'url']);
      assert.match(rows[0][1], /^zolk_manager_[0-9a-f]{1,8}$/);
      assert.deepEqual(rows.slice(1), [['reconnectCount', '0'], ['state', 'connected'], ['url', 'ws://127.0.0.1:8083/mqtt']]);
      assert.equal(await panel.locator('h3').textContent(), '连接状态');
      await panel.locator('a', { hasText: '关闭' }).click();
      assert.equal(await panel.count(), 0);
      assert.ok(t.page.url().endsWith('#'), 'links other than the tabs add "#"');
    } finally {
      await t.close();
    }
  });

  // What the operator sees, as the page is drawn in the window sizes it is used at.
  describe('as drawn', () => {
    const WINDOWS = [{ width: 1400, height: 900 }, { width: 1024, height: 700 }];
    // A firmware address too long for any row, of wide characters, so that its text is wider than the window.
    const LONG_URL = `http://127.0.0.1/dist/firmwares/${'0123456789abcdef'.repeat(10)}-app.bin`;
    const at = (viewport) => `at ${viewport.width}×${viewport.height}`;
    // Boxes of the elements that `selector` matches, as the page draws them.
    const boxes = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((el) => {
      const { left, top, right, bottom } = el.getBoundingClientRect();
      return { left, top, right, bottom };
    }));
    const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    // Whether the centre of `locator`'s box is drawn by that element (or a child of it), so a click there reaches it.
    const reachable = (locator) => locator.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    });
    // The mouse out of the way, so that no hover look takes part.
    const restMouse = (page) => page.mouse.move(1, page.viewportSize().height - 1);

    it('keeps the message list\'s search bar opaque over the cards scrolled under it, and in place', async () => {
      for (const viewport of WINDOWS) {
        const t = await setUp([{ id: 'd1' }], ['d1'], viewport);
        try {
          await t.manager.select('d1');
          for (let i = 0; i < 12; i++) await t.devices.d1.report({ speed: i, battery: { soc: i } });
          await until(() => t.page.evaluate(() => import('./qel.js').then((m) => m.$context.devices.d1.messages.length === 12)),
            { what: () => 'twelve messages' });
          await t.manager.tab('历史消息');
          await t.page.locator('.messages-list .navbar-item').first().click();
          await restMouse(t.page);
          const body = t.page.locator('.messages-body');
          const bar = t.page.locator('.messages-list-actions');
          const shoot = async (scrollTop) => {
            await body.evaluate((el, top) => { el.scrollTop = top; }, scrollTop);
            await until(() => body.evaluate((el, top) => el.scrollTop === top, scrollTop), { what: () => `the tab body scrolled to ${scrollTop}` });
            const box = (await boxes(t.page, '.messages-list-actions'))[0];
            const card = (await boxes(t.page, '.messages-list .navbar-item'))[0];
            const clip = { x: box.left, y: box.top, width: box.right - box.left, height: box.bottom - box.top };
            return { box, card, pixels: await t.page.screenshot({ clip }) };
          };
          const clear = await shoot(0);
          const covering = await shoot(48);
          assert.ok(!overlap(clear.box, clear.card) && overlap(covering.box, covering.card), `${at(viewport)}: the first card runs under the bar only when scrolled`);
          assert.deepEqual(covering.box, clear.box, `${at(viewport)}: the bar stays at the top of the tab body`);
          assert.ok(covering.pixels.equals(clear.pixels), `${at(viewport)}: the bar looks the same with a card under it`);
          assert.ok(await reachable(bar.locator('a', { hasText: '清除' })), `${at(viewport)}: "清除" stays reachable`);
        } finally {
          await t.close();
        }
      }
    });

    it('keeps each row\'s key and title whole on one line and cuts only a long value, two, three and four rows a line', async () => {
      const long = 'n'.repeat(90);
      const windows = [...WINDOWS, { width: 1700, height: 900 }];
      for (const viewport of windows) {
        const t = await setUp([{ id: 'd1', deviceId: `D-${long}`, name: long, model: 'M1' }], ['d1'], viewport);
        try {
          await t.manager.select('d1');
          await t.devices.d1.result('firmware', { getStatus: { state: 'idle', url: LONG_URL, version: '1.0' } });
          for (const [tab, title, cut] of [['设备信息', '设备信息', ['deviceId', 'name']], ['固件升级', '固件状态', ['url']]]) {
            await t.manager.tab(tab);
            await t.page.locator('.description-title', { hasText: title }).waitFor();
            await restMouse(t.page);
            const rows = await t.page.locator('.navbar-body .description-list li').evaluateAll((items) => items.map((li) => {
              // Distinct line boxes of a label's text, by the tops of its fragments.
              const lines = (el) => {
                const range = document.createRange();
                range.selectNodeContents(el);
                return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
              };
              const label = li.querySelector('.label').getBoundingClientRect();
              const value = li.querySelector('.value');
              const row = li.getBoundingClientRect();
              return {
                name: li.querySelector('.name').textContent,
                lines: [lines(li.querySelector('.name')), lines(li.querySelector('.title'))],
                apart: label.right <= value.getBoundingClientRect().left && value.getBoundingClientRect().right <= row.right,
                cut: value.scrollWidth > value.clientWidth,
              };
            }));
            for (const row of rows) {
              assert.deepEqual(row.lines, [1, 1], `${at(viewport)}, ${title}: key and title of ${row.name} on one line each`);
              assert.ok(row.apart, `${at(viewport)}, ${title}: the value of ${row.name} stands beside its label, inside the row`);
            }
            assert.deepEqual(rows.filter((r) => r.cut).map((r) => r.name), cut, `${at(viewport)}, ${title}: only the long values are cut`);
          }
        } finally {
          await t.close();
        }
      }
    });

    it('keeps the device list 20rem wide and its entries clickable whatever the details show', async () => {
      for (const viewport of WINDOWS) {
        const t = await setUp([{ id: 'd1' }, { id: 'd2' }], ['d1'], viewport);
        try {
          await t.manager.select('d1');
          await t.manager.tab('固件升级');
          await t.devices.d1.result('firmware', { getStatus: { state: 'idle', url: LONG_URL } });
          await t.page.locator('.description-title', { hasText: '固件状态' }).waitFor();
          assert.equal((await boxes(t.page, '.left-navbar'))[0].right, 280, `${at(viewport)}: the list's width`);
          assert.ok(await reachable(t.manager.entry('d2')), `${at(viewport)}: the other entry is drawn on top`);
          const entry = (await boxes(t.page, '.left-navbar .navbar-item'))[1];
          await t.page.mouse.click((entry.left + entry.right) / 2, (entry.top + entry.bottom) / 2);
          await t.page.locator('.device-details-title h4', { hasText: /^d2$/ }).waitFor();
        } finally {
          await t.close();
        }
      }
    });

    it('cuts a long device id in the details header short of the header bar, with the whole id as its tooltip', async () => {
      const id = `unit-${'x'.repeat(47)}`;
      for (const [viewport, cut] of [[WINDOWS[0], false], [WINDOWS[1], true]]) {
        const t = await setUp([{ id }], [], viewport);
        try {
          await t.manager.select(id);
          const heading = t.page.locator('.device-details-title h4');
          const toggle = t.page.locator('.device-details-title .dropdown-toggle');
          const [title, button] = [(await boxes(t.page, '.device-details-title h4'))[0], (await boxes(t.page, '.device-details-title .dropdown-toggle'))[0]];
          for (const action of await boxes(t.page, '.app-header .action-button')) {
            assert.ok(!overlap(title, action) && !overlap(button, action), `${at(viewport)}: the id and "操作" stay clear of the header bar`);
          }
          assert.equal(await heading.getAttribute('title'), id);
          assert.equal(await heading.evaluate((el) => el.scrollWidth > el.clientWidth), cut, `${at(viewport)}: the id is cut only where it does not fit`);
          assert.ok(await reachable(toggle), `${at(viewport)}: "操作" is drawn on top`);
          await toggle.click();
          await t.page.locator('.device-details-title .dropdown-menu').waitFor({ state: 'visible' });
        } finally {
          await t.close();
        }
      }
    });

    it('draws the selected tab at least as bright as the others', async () => {
      // Relative luminance of a computed "rgb(r, g, b)" colour.
      const luminance = (colour) => {
        const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((c) => {
          const v = Number(c) / 255;
          return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      for (const viewport of WINDOWS) {
        const t = await setUp([{ id: 'd1' }], [], viewport);
        try {
          await t.manager.select('d1');
          for (const tab of ['设备信息', '历史消息']) {
            await t.manager.tab(tab);
            await restMouse(t.page);
            // The buttons fade between colours: read them once they have settled.
            await until(() => t.page.locator('.device-details-tabs a').evaluateAll((links) => links.every((a) => !a.getAnimations().length)),
              { what: () => 'the tab colours to settle' });
            const tabs = await t.page.locator('.device-details-tabs a').evaluateAll((links) => links.map((a) => ({
              text: a.textContent, active: a.classList.contains('active'), colour: getComputedStyle(a).color,
            })));
            const active = tabs.find((x) => x.active);
            assert.equal(active.text, tab);
            for (const other of tabs.filter((x) => !x.active)) {
              assert.ok(luminance(active.colour) >= luminance(other.colour),
                `${at(viewport)}: "${tab}" (${active.colour}) at least as bright as "${other.text}" (${other.colour})`);
            }
          }
        } finally {
          await t.close();
        }
      }
    });
  });
});
