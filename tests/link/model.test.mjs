// The device model and the message record: fields, time texts, caps, merging and session storage.
import { describe, it, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { loadQel, MemoryStorage, captureConsole } from './harness.mjs';

const localText = (ms) => new Date(ms).toLocaleString();

// A stamp of "now" is one of the texts of the instants around the call.
function assertStampedNow(text, before, after) {
  const texts = new Set();
  for (let ms = Math.floor(before / 1000) * 1000; ms <= after + 1000; ms += 1000) texts.add(localText(ms));
  assert.ok(texts.has(text), `${text} is not a time between the call's start and end`);
}

let qel;
let storage;
let output;
beforeEach(async () => {
  storage = new MemoryStorage();
  qel = await loadQel({ storage });
  output = captureConsole();
});
afterEach(() => output.restore());

describe('making a device', () => {
  it('sets every field in order, empty', () => {
    const device = new qel.QelDevice('42');
    assert.deepEqual(Object.keys(device), [
      'alarms', 'client', 'config', 'firmware', 'id', 'info', 'location', 'logs', 'messages', 'name',
      'properties', 'status',
    ]);
    assert.equal(device.id, '42');
    assert.equal(device.name, '--');
    assert.deepEqual(device.info, {});
    assert.equal(new qel.QelDevice().id, '');
  });

  const names = [
    ['name given', { name: 'Bus 7', deviceId: 'D-1' }, 'Bus 7'],
    ['empty name falls back to deviceId', { name: '', deviceId: 'D-1' }, 'D-1'],
    ['neither', { model: 'x' }, '--'],
    ['empty both', { name: '', deviceId: '' }, '--'],
  ];
  for (const [what, info, name] of names) {
    it(`is named from its information: ${what}`, () => {
      const device = new qel.QelDevice('1', info);
      assert.equal(device.name, name);
      assert.deepEqual(Object.keys(device.info), [...Object.keys(info), 'updated']);
    });
  }

  it('keeps its name when later information arrives', () => {
    const device = new qel.QelDevice('1');
    device.onActionResponse('device', 'getInfo', { name: 'Later' });
    device.onEvent('device', 'boot', { name: 'Boot' });
    assert.equal(device.name, '--');
    assert.equal(device.info.name, 'Boot');
  });
});

describe('replacing a record', () => {
  const instant = Date.UTC(2024, 0, 2, 3, 4, 5);
  const stamped = [
    ['a number of milliseconds', instant, localText(instant)],
    ['numeric text', String(instant), localText(instant)],
  ];
  for (const [what, updated, text] of stamped) {
    it(`shows the instant of its own updated: ${what}`, () => {
      const device = new qel.QelDevice('1');
      device.setMetaData('status', { signal: 3, updated });
      assert.equal(device.status.updated, text);
    });
  }

  const stampedNow = [
    ['absent', undefined], ['zero', 0], ['"0"', '0'], ['not numeric', 'yesterday'], ['empty text', ''],
    ['true', true], ['null', null], ['a list', [1]], ['a record', { valueOf: 1, toString: 1 }],
    ['beyond any date', 1e20], ['overflowing text', '1e999'],
  ];
  for (const [what, updated] of stampedNow) {
    it(`takes the time of storing when updated is ${what}`, () => {
      const device = new qel.QelDevice('1');
      const data = updated === undefined ? { signal: 3 } : { signal: 3, updated };
      const before = Date.now();
      device.setMetaData('status', data);
      assertStampedNow(device.status.updated, before, Date.now());
    });
  }

  it('keeps updated in its place, or puts it last, and leaves the data unchanged', () => {
    const device = new qel.QelDevice('1');
    const middle = { a: 1, updated: 0, b: 2 };
    device.setMetaData('config', middle);
    assert.deepEqual(Object.keys(device.config), ['a', 'updated', 'b']);
    assert.deepEqual(middle, { a: 1, updated: 0, b: 2 });
    device.setMetaData('config', { b: 2, a: 1 });
    assert.deepEqual(Object.keys(device.config), ['b', 'a', 'updated']);
  });

  it('replaces the record whole and tells the page, once per record', () => {
    const device = new qel.QelDevice('1');
    const told = [];
    device.client = { onDeviceUpdated: (d) => told.push(d) };
    device.onActionResponse('device', 'getStatus', { signal: 20, used: 5 });
    device.onActionResponse('device', 'getStatus', { used: 6 });
    assert.equal('signal' in device.status, false);
    assert.equal(device.status.used, 6);
    assert.deepEqual(told, [device, device]);
  });

  for (const data of [undefined, null, 5, 'text', true, [1, 2]]) {
    it(`ignores data that is no record (${JSON.stringify(data)}) and tells nobody`, () => {
      const device = new qel.QelDevice('1');
      let told = 0;
      device.client = { onDeviceUpdated: () => { told += 1; } };
      device.setMetaData('info', data);
      device.onEvent('x', 'boot', data);
      device.onActionResponse('firmware', 'getStatus', data);
      assert.deepEqual(device.info, {});
      assert.deepEqual(device.firmware, {});
      assert.equal(told, 0);
    });
  }

  it('goes on when the page hook throws', () => {
    const device = new qel.QelDevice('1');
    device.client = { onDeviceUpdated: () => { throw new Error('page broke'); } };
    device.onActionResponse('device', 'getStatus', { signal: 1 });
    assert.equal(device.status.signal, 1);
    assert.equal(output.error.length, 1);
  });
});

describe('action results and events', () => {
  const results = [
    ['thing', 'getConfig', 'config'], ['thing', 'setConfig', 'config'], ['device', 'getInfo', 'info'],
    ['device', 'getStatus', 'status'], ['firmware', 'getStatus', 'firmware'], ['location', 'getStatus', 'location'],
  ];
  for (const [service, action, field] of results) {
    it(`${service} ${action} becomes ${field}`, () => {
      const device = new qel.QelDevice('1');
      device.onActionResponse(service, action, { v: 1 });
      assert.equal(device[field].v, 1);
    });
  }

  it('changes nothing for other results, nor for names of the object prototype', () => {
    const device = new qel.QelDevice('1');
    const before = JSON.stringify(device);
    for (const [service, action] of [
      ['device', 'getLogs'], ['device', 'reboot'], ['device', 'setTime'], ['device', 'execute'],
      ['firmware', 'update'], ['thing', 'getStatus'], ['constructor', 'name'], ['__proto__', 'toString'],
    ]) device.onActionResponse(service, action, { v: 1 });
    assert.equal(JSON.stringify(device), before);
    assert.equal(Object.keys(device).length, 12);
  });

  it('applies boot, update and log whatever the service, and nothing else', () => {
    const device = new qel.QelDevice('1');
    device.onEvent('firmware', 'boot', { name: 'n' });
    device.onEvent('thing', 'update', { state: 'done' });
    device.onEvent('', 'log', 'a line');
    device.onEvent('device', 'alarm', { x: 1 });
    assert.equal(device.info.name, 'n');
    assert.equal(device.firmware.state, 'done');
    assert.deepEqual(device.logs, ['a line']);
  });

  it('keeps the last 1000 log entries in one list, also after the page emptied it', () => {
    const device = new qel.QelDevice('1');
    const logs = device.logs;
    for (let i = 0; i < 1001; i += 1) device.onEvent('device', 'log', `line ${i}`);
    assert.equal(logs.length, 1000);
    assert.equal(logs[0], 'line 1');
    assert.equal(logs[999], 'line 1000');
    logs.length = 0;
    device.onEvent('device', 'log', { any: 'payload' });
    assert.equal(device.logs, logs);
    assert.deepEqual(logs, [{ any: 'payload' }]);
  });
});

describe('property reports', () => {
  it('merges: scalars and lists replace, records merge in place, left-out members stay', () => {
    const device = new qel.QelDevice('1');
    device.onProperties('thing', { speed: 1, tags: [1], vehicle: { vin: 'V', odo: 5 }, gone: 'x' });
    const vehicle = device.properties.vehicle;
    const before = Date.now();
    device.onProperties('thing', { speed: 2, tags: [2, 3], vehicle: { odo: 6, updated: 12345 } });
    const after = Date.now();
    const { properties } = device;
    assert.equal(properties.speed, 2);
    assert.deepEqual(properties.tags, [2, 3]);
    assert.equal(properties.vehicle, vehicle);
    assert.equal(properties.vehicle.vin, 'V');
    assert.equal(properties.vehicle.odo, 6);
    assertStampedNow(properties.vehicle.updated, before, after);
    assert.equal(properties.gone, 'x');
    assert.equal(typeof properties.updated, 'number');
    assert.ok(properties.updated >= before && properties.updated <= after);
  });

  it('stamps the top level even for an empty report or one with its own updated, and tells nobody', () => {
    const device = new qel.QelDevice('1');
    let told = 0;
    device.client = { onDeviceUpdated: () => { told += 1; } };
    device.onProperties('thing', { updated: 5 });
    assert.ok(device.properties.updated > 5);
    device.onProperties('thing', {});
    assert.equal(told, 0);
  });

  it('takes the battery alarms of each report that carries a battery', () => {
    const device = new qel.QelDevice('1');
    device.onProperties('thing', { battery: { errorCode: 'FF', soc: 80 } });
    assert.equal(device.alarms.chargeContactor1NAdhesion, 1);
    device.onProperties('thing', { battery: { soc: 81 } });
    assert.deepEqual(Object.keys(device.alarms), ['updated']);
    assert.equal(device.properties.battery.errorCode, 'FF');
    assert.equal(device.properties.battery.soc, 81);
  });

  it('stamps a reported location with the time of receipt and keeps it in session storage', () => {
    const device = new qel.QelDevice('9');
    const before = Date.now();
    device.onProperties('thing', { location: { lat: 1, lng: 2, updated: 1000 } });
    assertStampedNow(device.location.updated, before, Date.now());
    assert.deepEqual(Object.keys(device.location), ['lat', 'lng', 'updated']);
    assert.deepEqual(JSON.parse(storage.getItem('device:9:location')), device.location);
    device.onProperties('thing', { location: { alt: 3 } });
    assert.deepEqual(Object.keys(device.location), ['alt', 'updated']);
    assert.deepEqual(Object.keys(device.properties.location), ['lat', 'lng', 'updated', 'alt']);
  });

  it('keeps a location result out of session storage, with its own updated', () => {
    const device = new qel.QelDevice('9');
    const instant = Date.UTC(2023, 5, 1);
    device.onActionResponse('location', 'getStatus', { lat: 5, updated: instant });
    assert.equal(device.location.updated, localText(instant));
    device.onProperties('thing', { location: null, speed: 3 });
    device.onProperties('thing', { location: 7 });
    assert.equal(storage.getItem('device:9:location'), null);
    assert.equal(device.location.lat, 5);
  });

  it('replaces the information on the service device, and ignores other services', () => {
    const device = new qel.QelDevice('1', { name: 'x', model: 'm' });
    device.onProperties('device', { firmwareVersion: '2' });
    assert.deepEqual(Object.keys(device.info), ['firmwareVersion', 'updated']);
    device.onProperties('device', 'not a record');
    assert.deepEqual(Object.keys(device.info), ['firmwareVersion', 'updated']);
    device.onProperties('location', { lat: 1 });
    device.onProperties('firmware', { state: 1 });
    assert.deepEqual(device.properties, {});
    assert.deepEqual(device.firmware, {});
  });

  it('keeps a member named __proto__ as a member and leaves every other object alone', () => {
    const device = new qel.QelDevice('1');
    const report = JSON.parse('{"__proto__": {"polluted": 1}, "vehicle": {"__proto__": {"polluted": 2}}}');
    device.onProperties('thing', report);
    device.onProperties('thing', JSON.parse('{"__proto__": {"more": 3}}'));
    device.setMetaData('info', JSON.parse('{"__proto__": {"polluted": 4}}'));
    assert.equal({}.polluted, undefined);
    assert.equal(Object.getPrototypeOf(device.properties), Object.prototype);
    assert.deepEqual(Object.getOwnPropertyDescriptor(device.properties, '__proto__').value.more, 3);
    assert.equal(Object.getPrototypeOf(device.info), Object.prototype);
    assert.equal(Object.getOwnPropertyDescriptor(device.info, '__proto__').value.polluted, 4);
  });
});

describe('session storage', () => {
  it('writes the whole properties as compact JSON after every thing report', () => {
    const device = new qel.QelDevice('7');
    device.onProperties('thing', { battery: { soc: 1 }, speed: 2 });
    const stored = storage.getItem('device:7:properties');
    assert.equal(stored, JSON.stringify(device.properties));
    assert.ok(!stored.includes(' '.repeat(2)) && !stored.includes('\n'));
  });

  it('restores properties and location for a device made again, as after a reload', async () => {
    const first = new qel.QelDevice('7');
    first.onProperties('thing', { battery: { soc: 1 }, location: { lat: 1 }, speed: 2 });
    const storedLocation = first.location.updated;
    const reloaded = await loadQel({ storage });
    const before = Date.now();
    const again = new reloaded.QelDevice('7');
    assert.equal(again.properties.speed, 2);
    assertStampedNow(again.properties.battery.updated, before, Date.now());
    assert.ok(again.properties.updated >= before);
    assert.equal(again.location.updated, storedLocation);
    assert.deepEqual(again.alarms, {});
    assert.deepEqual(again.messages, []);
  });

  it('counts a stored value that is no JSON, or no record, as absent', () => {
    storage.setItem('device:1:properties', '{broken');
    storage.setItem('device:1:location', '[1,2]');
    const device = new qel.QelDevice('1');
    assert.deepEqual(device.properties, {});
    assert.deepEqual(device.location, {});
    assert.equal(output.error.length, 1);
    assert.equal(output.error[0][0], 'loadSettings:');
  });

  it('applies a report that the store refuses, writes the refusal to the console and goes on', async () => {
    const full = new MemoryStorage({ quota: 40 });
    const small = await loadQel({ storage: full });
    const device = new small.QelDevice('3');
    device.onProperties('thing', { battery: { errorCode: 'FF', soc: 1 }, location: { lat: 1 }, pad: 'x'.repeat(50) });
    assert.equal(device.properties.pad.length, 50);
    assert.equal(device.alarms.chargeContactor1NAdhesion, 1);
    assert.equal(device.location.lat, 1);
    assert.equal(full.getItem('device:3:properties'), null);
    const refusals = output.error.filter(([what]) => what === 'saveSettings:');
    assert.equal(refusals.length, 2);
    assert.equal(refusals[0][2].name, 'QuotaExceededError');
    device.onProperties('thing', { speed: 9 });
    assert.equal(device.properties.speed, 9);
  });

  it('works without a usable store', async () => {
    const refusing = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('SecurityError'); } };
    const none = await loadQel({ storage: refusing });
    const device = new none.QelDevice('3', { name: 'n' });
    device.onProperties('thing', { speed: 1 });
    assert.equal(device.properties.speed, 1);
    assert.equal(device.name, 'n');
  });

  it('survives properties nested too deep to write', () => {
    const device = new qel.QelDevice('1');
    const deep = JSON.parse('{"a":'.repeat(20000) + '1' + '}'.repeat(20000));
    device.onProperties('thing', { deep, speed: 4 });
    assert.equal(device.properties.speed, 4);
    assert.ok(output.error.some(([what]) => what === 'saveSettings:'));
  });
});

describe('the message record', () => {
  const time = new Date(2024, 1, 1, 9, 5, 3);

  it('has its fields in order and reads the body', () => {
    const text = '{"type":"result","did":"5","mid":"12","data":{"getInfo":{"name":"n"}},"extra":1}';
    const message = new qel.QelMessage('$things/zolk/5/device/r', text, time);
    assert.deepEqual(Object.keys(message), ['message', 'time', 'topic', 'title', 'data', 'type', 'did', 'mid', 'isShow']);
    assert.equal(message.type, 'result');
    assert.equal(message.did, '5');
    assert.equal(message.mid, '12');
    assert.deepEqual(message.data, { getInfo: { name: 'n' } });
    assert.equal(message.isShow, true);
    assert.equal(message.getTimeString(), '02-01 09:05:03');
  });

  it('prints the body again with four blanks, members in order, numbers shortest, non-ASCII as itself', () => {
    const text = '{"b":1.50,"a":[],"c":{},"d":[1,{"x":"温度 ✓"}],"e":1e3,"f":-0.0000001}';
    const message = new qel.QelMessage('t', text, time);
    assert.equal(message.message, [
      '{',
      '    "b": 1.5,',
      '    "a": [],',
      '    "c": {},',
      '    "d": [',
      '        1,',
      '        {',
      '            "x": "温度 ✓"',
      '        }',
      '    ],',
      '    "e": 1000,',
      '    "f": -1e-7',
      '}',
    ].join('\n'));
    assert.equal(message.title, text.substring(0, 64) + '...');
  });

  const titles = [
    ['64 characters', 'x'.repeat(64), 'x'.repeat(64)],
    ['65 characters', 'x'.repeat(65), 'x'.repeat(64) + '...'],
    ['counted in UTF-16 units', '😀'.repeat(33), '😀'.repeat(32) + '...'],
  ];
  for (const [what, text, title] of titles) {
    it(`titles a text of ${what}`, () => {
      assert.equal(new qel.QelMessage('t', text, time).title, title);
    });
  }

  const bodies = [
    ['not JSON', 'hello {', 'hello {', []],
    ['the JSON null', 'null', 'null', []],
    ['a number', ' 5 ', '5', ['isShow']],
    ['a list', '[1,"a"]', '[\n    1,\n    "a"\n]', ['isShow']],
    ['text', '"hi"', '"hi"', ['isShow']],
    ['a record without body members', '{"x":1}', '{\n    "x": 1\n}', ['isShow']],
    ['a record with null members', '{"data":null,"type":null}', '{\n    "data": null,\n    "type": null\n}', ['data', 'type', 'isShow']],
  ];
  for (const [what, text, shown, parsedFields] of bodies) {
    it(`keeps a payload that is ${what}`, () => {
      const message = new qel.QelMessage('t', text, time);
      assert.equal(message.message, shown);
      assert.deepEqual(Object.keys(message).slice(4), parsedFields);
    });
  }

  it('reads a body nested too deep to print again and keeps its text', () => {
    const text = '{"type":"event","did":"1","data":{"n":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
    const message = new qel.QelMessage('t', text, time);
    assert.equal(message.message, text);
    assert.equal(message.type, 'event');
    assert.equal(message.isShow, true);
  });

  it('has an empty time text without a time', () => {
    assert.equal(new qel.QelMessage('t', '{}').getTimeString(), '');
    assert.equal(new qel.QelMessage('t', '{}', null).getTimeString(), '');
  });

  it('writes two digits for every part of the time', () => {
    assert.equal(new qel.QelMessage('t', '', new Date(2024, 11, 31, 23, 59, 58)).getTimeString(), '12-31 23:59:58');
  });
});
