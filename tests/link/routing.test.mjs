// Routing of received messages into the device model, the device table, and the action request.
import { describe, it, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { loadQelWithPage } from './harness.mjs';
import { nestedList } from '../support/nesting.mjs';

let qel, client, page, output;
beforeEach(async () => ({ qel, client, page, output } = await loadQelWithPage()));
afterEach(() => output.restore());

const body = (value) => (typeof value === 'string' ? value : JSON.stringify(value));
function route(topic, value) {
  client.onMessage(new qel.QelMessage(topic, body(value), new Date()));
}
function listed(id, info) {
  const device = new qel.QelDevice(id, info);
  device.client = client;
  page.devices.push(device);
  return device;
}

describe('routing', () => {
  it('makes one device for a property report from an id the page does not list', () => {
    route('$things/zolk/77/thing/property', { type: 'property', did: '77', data: { speed: 1 } });
    assert.equal(page.newDevices.length, 1);
    const [device] = page.newDevices;
    assert.equal(device.id, '77');
    assert.equal(device.name, '--');
    assert.equal(device.client, client);
    assert.equal(qel.$context.devices['77'], device);
    assert.deepEqual(device.messages, []);
    assert.equal(device.properties.speed, 1);
    route('$things/zolk/77/thing/property', { type: 'property', did: '77', data: { speed: 2 } });
    assert.equal(page.newDevices.length, 1);
    assert.equal(device.messages.length, 1);
    assert.equal(device.properties.speed, 2);
  });

  const noDevice = [
    ['no did', { type: 'property', data: {} }],
    ['an empty did', { type: 'property', did: '', data: {} }],
    ['a did that is true', { type: 'property', did: true, data: {} }],
    ['a did that is a list', { type: 'property', did: ['1'], data: {} }],
    ['a did that is a record', { type: 'property', did: { id: '1' }, data: {} }],
    ['a did whose conversion throws', '{"type":"property","did":{"toString":1,"valueOf":1},"data":{}}'],
    ['an event of an unlisted id', { type: 'event', did: '5', data: { boot: { name: 'x' } } }],
    ['a result of an unlisted id', { type: 'result', did: '5', data: { getInfo: { name: 'x' } } }],
    ['a payload that is not JSON', '{"type":"property","did":"5"'],
    ['JSON null', 'null'],
    ['a number', '42'],
    ['a list', '[{"type":"property","did":"5"}]'],
  ];
  for (const [what, value] of noDevice) {
    it(`makes no device and leaves no trace for ${what}`, () => {
      const known = listed('1');
      route('$things/zolk/5/thing/property', value);
      assert.deepEqual(page.newDevices, []);
      assert.deepEqual(Object.keys(qel.$context.devices), []);
      assert.deepEqual(known.messages, []);
    });
  }

  it('makes a device for a numeric did under its text, which the page then finds by the number', () => {
    route('$things/zolk/123/thing/property', { type: 'property', did: 123, data: { a: 1 } });
    route('$things/zolk/123/thing/property', { type: 'property', did: 123, data: { a: 2 } });
    assert.equal(page.newDevices.length, 1);
    assert.equal(page.newDevices[0].id, '123');
    assert.equal(page.newDevices[0].properties.a, 2);
  });

  it('reaches a device by the did of the body, not by the topic', () => {
    const device = listed('A');
    route('$things/zolk/B/device/result', { type: 'result', did: 'A', data: { getStatus: { signal: 1 } } });
    assert.equal(device.status.signal, 1);
  });

  it('hands each event and each result member to the device in order, with the topic service', () => {
    const device = listed('1');
    const calls = [];
    device.onEvent = (...args) => calls.push(['event', ...args]);
    device.onActionResponse = (...args) => calls.push(['result', ...args]);
    route('$things/zolk/1/firmware/event', { type: 'event', did: '1', data: { update: { s: 1 }, log: 'l', boot: 3 } });
    route('$things/zolk/1/device/x', { type: 'result', did: '1', data: { getInfo: { n: 1 }, reboot: {} } });
    assert.deepEqual(calls, [
      ['event', 'firmware', 'update', { s: 1 }], ['event', 'firmware', 'log', 'l'], ['event', 'firmware', 'boot', 3],
      ['result', 'device', 'getInfo', { n: 1 }], ['result', 'device', 'reboot', {}],
    ]);
  });

  it('keeps other types in the history with no other effect, the page\'s own requests among them', () => {
    const device = listed('1', { name: 'n' });
    const before = JSON.stringify({ ...device, client: null, messages: null });
    route('$things/zolk/1/thing/actions', { type: 'action', did: '1', mid: '0', data: { getConfig: {} } });
    route('$things/zolk/1/thing/x', { did: '1', data: { getConfig: {} } });
    route('$things/zolk/1/thing/x', { type: 'other', did: '1' });
    assert.equal(device.messages.length, 3);
    assert.equal(JSON.stringify({ ...device, client: null, messages: null }), before);
  });

  it('reads data that is no record as an empty record', () => {
    const device = listed('1', { name: 'n' });
    route('$things/zolk/1/device/p', { type: 'property', did: '1', data: [1, 2] });
    assert.deepEqual(Object.keys(device.info), ['updated']);
    route('$things/zolk/1/thing/p', { type: 'event', did: '1', data: 'boot' });
    route('$things/zolk/1/thing/p', { type: 'result', did: '1', data: null });
    assert.equal(device.messages.length, 3);
  });

  it('keeps the last 100 messages in the same list', () => {
    const device = listed('1');
    const history = device.messages;
    for (let i = 0; i < 101; i += 1) route('$things/zolk/1/thing/p', { type: 'x', did: '1', mid: String(i) });
    assert.equal(device.messages, history);
    assert.equal(history.length, 100);
    assert.equal(history[0].mid, '1');
    assert.equal(history[99].mid, '100');
  });

  it('appends log lines of listed devices only, never to the history', () => {
    const device = listed('1');
    client.onLogs('1', 'device', 'log', 'line one');
    client.onLogs('2', 'device', 'log', 'line two');
    assert.deepEqual(device.logs, ['line one']);
    assert.deepEqual(device.messages, []);
    assert.deepEqual(page.newDevices, []);
  });

  it('finds no device while the page is not set, and makes the reported one each time', () => {
    client.main = undefined;
    route('$things/zolk/1/thing/p', { type: 'property', did: '1', data: { a: 1 } });
    const first = qel.$context.devices['1'];
    route('$things/zolk/1/thing/p', { type: 'property', did: '1', data: { a: 2 } });
    assert.notEqual(qel.$context.devices['1'], first);
    assert.equal(client.getDevice('1'), undefined);
  });

  it('goes on when the page fails to look up or to take a device', () => {
    page.getDevice = () => { throw new Error('page lookup broke'); };
    page.onNewDevice = () => { throw new Error('page list broke'); };
    route('$things/zolk/1/thing/p', { type: 'property', did: '1', data: { a: 1 } });
    assert.equal(qel.$context.devices['1'].properties.a, 1);
    assert.equal(output.error.length, 2);
  });

  it('keeps the device table in id order: canonical integers ascending, then the rest as added', () => {
    for (const id of ['b', '10', 'a', '2', '007', '4294967295', '1', 'b']) {
      route(`$things/zolk/${id}/thing/p`, { type: 'property', did: id, data: {} });
      page.devices = [];
    }
    assert.deepEqual(Object.keys(qel.$context.devices), ['1', '2', '10', 'b', 'a', '007', '4294967295']);
  });

  it('keeps a device named __proto__ in the table without touching the table\'s prototype', () => {
    route('$things/zolk/__proto__/thing/p', { type: 'property', did: '__proto__', data: { a: 1 } });
    assert.equal(Object.getPrototypeOf(qel.$context.devices), Object.prototype);
    assert.deepEqual(Object.keys(qel.$context.devices), ['__proto__']);
  });
});

describe('the action request', () => {
  let sent;
  beforeEach(() => {
    sent = [];
    // The library client stands in here; the broker suite sends real requests.
    client.client = { publish: (topic, message, options) => sent.push([topic, message, options]) };
  });

  it('sends the compact body on the service topic with message ids shared by all devices', () => {
    qel.sendAction(listed('7'), 'device', 'getInfo');
    qel.sendAction(listed('8'), 'device', 'reboot', { delay: 3 });
    assert.deepEqual(sent, [
      ['$things/zolk/7/device/actions', '{"type":"action","did":"7","mid":"0","data":{"getInfo":{}}}', { qos: 0, retain: false }],
      ['$things/zolk/8/device/actions', '{"type":"action","did":"8","mid":"1","data":{"reboot":{"delay":3}}}', { qos: 0, retain: false }],
    ]);
    assert.equal(qel.$context.nextMessageId, 2);
  });

  const bodies = [
    ['an empty service', '', 'getConfig', undefined, 'thing', '{"getConfig":{}}'],
    ['no service', undefined, 'getStatus', null, 'thing', '{"getStatus":{}}'],
    ['parameters in their own order, values left out where absent', 'thing', 'setConfig',
      { 'zolk.charge_limit': 80, 'device.name': '车 1', skip: undefined, flag: false, list: [1, 'a'] }, 'thing',
      '{"setConfig":{"zolk.charge_limit":80,"device.name":"车 1","flag":false,"list":[1,"a"]}}'],
    ['firmware parameters', 'firmware', 'update',
      { version: '1.2', size: 10, model: 'M', md5sum: 'ab', host: 'h', port: 80, path: '/dist/firmwares/zr5873-app.bin' },
      'firmware', '{"update":{"version":"1.2","size":10,"model":"M","md5sum":"ab","host":"h","port":80,"path":"/dist/firmwares/zr5873-app.bin"}}'],
  ];
  for (const [what, service, name, params, topicService, data] of bodies) {
    it(`builds the body for ${what}`, () => {
      qel.sendAction(listed('5'), service, name, params);
      assert.deepEqual(sent, [[
        `$things/zolk/5/${topicService}/actions`, `{"type":"action","did":"5","mid":"0","data":${data}}`,
        { qos: 0, retain: false },
      ]]);
    });
  }

  it('sends nothing without a device and keeps the counter', () => {
    qel.sendAction(undefined, 'device', 'getInfo');
    qel.sendAction(null, 'device', 'getInfo');
    assert.deepEqual(sent, []);
    assert.equal(qel.$context.nextMessageId, 0);
  });

  it('takes a message id even when no library client is held', () => {
    client.client = undefined;
    qel.sendAction(listed('1'), 'device', 'getInfo');
    client.client = { publish: (topic, message) => sent.push(message) };
    qel.sendAction(listed('1'), 'device', 'getInfo');
    assert.deepEqual(sent, ['{"type":"action","did":"1","mid":"1","data":{"getInfo":{}}}']);
  });

  const cyclic = { name: 'x' };
  cyclic.self = cyclic;
  const unwritable = [
    ['a member nested too deep', { 'device.name': JSON.parse(nestedList()) }],
    ['a record that holds itself', cyclic],
  ];
  for (const [what, params] of unwritable) {
    it(`sends nothing for parameters with ${what}, writes the error to the console, and goes on`, () => {
      assert.throws(() => JSON.stringify(params), 'the parameters cannot be written');
      qel.sendAction(listed('1'), 'thing', 'setConfig', params);
      assert.deepEqual(sent, []);
      assert.equal(output.error.length, 1);
      assert.equal(output.error[0][0], 'sendAction:');
      assert.ok(output.error[0][1] instanceof Error);
      qel.sendAction(listed('1'), 'device', 'getInfo');
      assert.deepEqual(sent.map(([, message]) => message), ['{"type":"action","did":"1","mid":"1","data":{"getInfo":{}}}']);
    });
  }

  it('writes the request and the publication to the console', () => {
    qel.sendAction(listed('1'), 'device', 'getInfo');
    assert.deepEqual(output.log, [
      ['sendAction:', '$things/zolk/1/device/actions', { type: 'action', did: '1', mid: '0', data: { getInfo: {} } }],
      ['publish:', '$things/zolk/1/device/actions', '{"type":"action","did":"1","mid":"0","data":{"getInfo":{}}}'],
    ]);
  });
});
