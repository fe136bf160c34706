// The message record derives its indented text and parsed members from the text it keeps: every field, the
// member list and the JSON form read as those of a record that holds them all, also long after the record
// was made and routed, also through a reactive proxy of the page.
import { describe, it, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { reactive } from 'vue';
import { loadQelWithPage } from './harness.mjs';

let qel, client, page, output;
beforeEach(async () => ({ qel, client, page, output } = await loadQelWithPage()));
afterEach(() => output.restore());

const time = new Date(2024, 1, 1, 9, 5, 3);
const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

// The record as a plain object holding every field, made from the text directly.
function plainRecord(topic, text, at) {
  const record = { message: text, time: at, topic, title: text.length > 64 ? `${text.substring(0, 64)}...` : text };
  let body;
  try {
    body = JSON.parse(text);
  } catch {
    return record;
  }
  if (body === null) return record;
  try {
    record.message = JSON.stringify(body, null, 4);
  } catch {
    // Kept as received.
  }
  for (const name of ['data', 'type', 'did', 'mid']) if (isRecord(body) && Object.hasOwn(body, name)) record[name] = body[name];
  record.isShow = true;
  return record;
}

// Makes other records and reads each once it is no longer the routed one (the record made last), so that
// the values kept for the last records read cycle through them and whatever was kept of earlier records
// has long been dropped.
function makeMany(count) {
  const records = Array.from({ length: count }, (_, i) => new qel.QelMessage('t', `{"type":"event","mid":"${i}","data":{}}`, time));
  records.forEach((record, i) => {
    assert.equal(record.mid, String(i));
    assert.equal(record.message, JSON.stringify({ type: 'event', mid: String(i), data: {} }, null, 4));
  });
}

function assertReadsAs(record, plain) {
  assert.deepEqual(Object.keys(record), Object.keys(plain));
  for (const name of Object.keys(plain)) assert.deepEqual(record[name], plain[name], name);
  assert.equal(JSON.stringify(record), JSON.stringify(plain));
  assert.deepEqual({ ...record }, plain);
}

const texts = [
  ['a full body', '{"type":"result","did":"5","mid":"12","data":{"getInfo":{"name":"n","温度":"✓"}},"extra":1}'],
  ['a body with a long text', JSON.stringify({ type: 'property', did: 'zr1', mid: '3', data: { note: 'x'.repeat(300), n: 1.5 } })],
  ['numbers written shortest', '{"type":"event","did":"1","data":{"e":1e3,"f":-0.0000001,"g":1.50}}'],
  ['a body lacking members', '{"did":"1","x":[1,{"y":null}]}'],
  ['null members', '{"data":null,"type":null,"did":null,"mid":null}'],
  ['a list', '[1,"a",{"b":2}]'],
  ['a number', ' 5 '],
  ['text', '"hi"'],
  ['the JSON null', 'null'],
  ['no JSON', 'hello {'],
  ['an empty text', ''],
  ['a "__proto__" member', '{"type":"event","did":"1","data":{"__proto__":{"a":1}}}'],
];

describe('the message record read later', () => {
  for (const [what, text] of texts) {
    it(`reads as a plain record for ${what}, at once and after many other records`, () => {
      const record = new qel.QelMessage('$things/zolk/1/thing/x', text, time);
      const plain = plainRecord('$things/zolk/1/thing/x', text, time);
      assertReadsAs(record, plain);
      makeMany(300);
      assertReadsAs(record, plain);
    });
  }

  it('reads as a plain record through a reactive proxy, and a proxy can set its filter flag', () => {
    const text = '{"type":"event","did":"1","mid":"2","data":{"boot":{"name":"n"}}}';
    const record = new qel.QelMessage('t', text, time);
    makeMany(300);
    const proxy = reactive(record);
    assertReadsAs(proxy, plainRecord('t', text, time));
    proxy.isShow = false;
    assert.equal(record.isShow, false);
  });

  for (const [what, at] of [['nothing', undefined], ['null', null], ['a number', 5], ['a text', '2024-02-01']]) {
    it(`keeps a time of receipt that is ${what} as given`, () => {
      const record = new qel.QelMessage('t', '{"type":"event"}', at);
      makeMany(300);
      assertReadsAs(record, plainRecord('t', '{"type":"event"}', at));
      assert.equal(record.time, at);
    });
  }

  it('reads an invalid date of receipt as an invalid date, with an empty time text', () => {
    const record = new qel.QelMessage('t', '{"type":"event"}', new Date(NaN));
    makeMany(300);
    assert.ok(Number.isNaN(record.time.getTime()));
    assert.equal(record.getTimeString(), '');
  });

  it('reads its time of receipt as a date of the same instant', () => {
    const record = new qel.QelMessage('t', '{"type":"event"}', time);
    makeMany(300);
    assert.ok(record.time instanceof Date);
    assert.equal(record.time.getTime(), time.getTime());
    assert.equal(record.time, record.time);
    assert.equal(record.getTimeString(), '02-01 09:05:03');
  });

  it('gives the same parsed data on reads close together', () => {
    const record = new qel.QelMessage('t', '{"type":"event","data":{"a":{"b":1}}}', time);
    makeMany(300);
    assert.equal(record.data, record.data);
  });

  it('keeps a value written to a derived field as a member in its place', () => {
    const record = new qel.QelMessage('t', '{"type":"event","did":"1","data":{}}', time);
    record.message = 'changed';
    record.data = 7;
    makeMany(300);
    assert.equal(record.message, 'changed');
    assert.equal(record.data, 7);
    assert.deepEqual(Object.keys(record), ['message', 'time', 'topic', 'title', 'data', 'type', 'did', 'isShow']);
  });

  // What code does with a plain object, and what it sees on a record: its derived members are own enumerable
  // accessors, its hidden state stays out of copies, and members come and go as on any object.
  const asObject = [
    ['describes a derived member as an own enumerable accessor', (record) => {
      const descriptor = Object.getOwnPropertyDescriptor(record, 'message');
      assert.equal(typeof descriptor.get, 'function');
      assert.equal(typeof descriptor.set, 'function');
      assert.equal(descriptor.enumerable, true);
      assert.equal(descriptor.get.call(record), record.message);
    }],
    ['has its members and no others', (record) => {
      assert.ok('title' in record && Object.hasOwn(record, 'mid') && record.hasOwnProperty('isShow'));
      assert.ok(!('nothing' in record) && !Object.hasOwn(record, 'nothing'));
    }],
    ['gives copies without its hidden state', (record) => {
      assert.deepEqual(Object.getOwnPropertySymbols({ ...record }), []);
      assert.deepEqual(Object.getOwnPropertySymbols(Object.assign({}, record)), []);
    }],
    ['drops a deleted member', (record) => {
      assert.equal(delete record.data, true);
      assert.deepEqual(Object.keys(record), ['message', 'time', 'topic', 'title', 'type', 'did', 'mid', 'isShow']);
      assert.equal(record.data, undefined);
    }],
    ['lists an added member last, in its JSON form too', (record) => {
      record.extra = 1;
      assert.deepEqual(Object.keys(record).slice(-2), ['isShow', 'extra']);
      assert.equal(JSON.parse(JSON.stringify(record)).extra, 1);
    }],
    ['reads the same once a member has been added', (record) => {
      const plain = { ...plainRecord('t', RECORD_TEXT, time), extra: 1 };
      record.extra = 1;
      makeMany(300);
      assertReadsAs(record, plain);
    }],
    ['freezes', (record) => {
      Object.freeze(record);
      assert.ok(Object.isFrozen(record));
      assert.throws(() => { record.topic = 'x'; }, TypeError);
      assertReadsAs(record, plainRecord('t', RECORD_TEXT, time));
    }],
    ['is a message record with its methods', (record) => {
      assert.ok(record instanceof qel.QelMessage);
      assert.equal(Object.getPrototypeOf(record), qel.QelMessage.prototype);
      assert.equal(record.getTimeString(), '02-01 09:05:03');
    }],
  ];
  const RECORD_TEXT = '{"type":"event","did":"1","mid":"2","data":{"boot":{"name":"n"}}}';
  for (const [what, check] of asObject) {
    it(`${what}, as a plain object would`, () => {
      const record = new qel.QelMessage('t', RECORD_TEXT, time);
      makeMany(300);
      check(record);
    });
  }

  it('keeps the text of a body nested too deep to print again', () => {
    const text = '{"type":"event","did":"1","data":{"n":' + '['.repeat(100000) + ']'.repeat(100000) + '}}';
    const record = new qel.QelMessage('t', text, time);
    makeMany(300);
    assert.equal(record.message, text);
    assert.equal(record.type, 'event');
  });
});

// A write, definition or deletion that a record refuses reports it as a plain object with the same members
// does: the same result or the same kind of error, and the same members afterwards. Each row runs in strict
// code and in sloppy code (a function made from source text is sloppy unless it says otherwise), where an
// assignment that is refused leaves the object as it was without a word.
describe('a record asked for what it may refuse', () => {
  const readOnlyTopic = 'Object.defineProperty(o, "topic", { writable: false })';
  const cases = [
    ['Reflect.set of a member of a frozen record', 'Object.freeze(o)', 'return Reflect.set(o, "isShow", false)'],
    ['a write to a member of a frozen record', 'Object.freeze(o)', 'o.isShow = false'],
    ['a write to a derived member of a frozen record', 'Object.freeze(o)', 'o.title = "x"'],
    ['Reflect.set of a new member on a sealed record', 'Object.seal(o)', 'return Reflect.set(o, "extra", 1)'],
    ['a new member on a sealed record', 'Object.seal(o)', 'o.extra = 1'],
    ['Reflect.set of a read-only member', readOnlyTopic, 'return Reflect.set(o, "topic", "x")'],
    ['a write to a read-only member', readOnlyTopic, 'o.topic = "x"'],
    ['a write to a member that has only a getter', 'Object.defineProperty(o, "g", { get() { return 1; } })', 'return Reflect.set(o, "g", 2)'],
    ['Reflect.defineProperty of a member of a frozen record', 'Object.freeze(o)', 'return Reflect.defineProperty(o, "isShow", { value: false })'],
    ['Reflect.defineProperty of a new member on a record that takes none', 'Object.preventExtensions(o)',
      'return Reflect.defineProperty(o, "extra", { value: 1 })'],
    ['Reflect.defineProperty of a value in place of a derived member', '', 'return Reflect.defineProperty(o, "title", { value: "x" })'],
    ['Reflect.deleteProperty of a member of a sealed record', 'Object.seal(o)', 'return Reflect.deleteProperty(o, "topic")'],
    ['deleting a member of a sealed record', 'Object.seal(o)', 'return delete o.topic'],
    ['a getter defined on the record', 'Object.defineProperty(o, "self", { get() { return this; } })', 'return o.self === o'],
    ['a setter defined on the record', 'Object.defineProperty(o, "last", { set(value) { this.seen = this === o; } })', 'o.last = 1; return o.seen'],
    ['writes through an object that inherits from the record', '',
      'const heir = Object.create(o); heir.isShow = false; heir.title = "x"; return [o.isShow, o.title === "x", Object.keys(heir)]'],
    ['Reflect.set with another receiver', '', 'const other = {}; return [Reflect.set(o, "isShow", false, other), o.isShow, other]'],
  ];

  const outcome = (run) => {
    try {
      return { returned: run() };
    } catch (error) {
      return { threw: error.constructor.name };
    }
  };
  // Every member's description, accessors as the kind of function they are, and what reading it gives.
  function members(object) {
    const read = (value) => (value === object ? 'the object itself' : value);
    const described = (descriptor) => ({ ...descriptor, get: typeof descriptor.get, set: typeof descriptor.set, value: read(descriptor.value) });
    return {
      extensible: Object.isExtensible(object),
      members: Object.getOwnPropertyNames(object).map((key) => [key, described(Object.getOwnPropertyDescriptor(object, key)), read(object[key])]),
    };
  }
  function act(object, prepare, change) {
    const prepared = outcome(() => prepare(object));
    return { prepared, changed: outcome(() => change(object)), after: members(object) };
  }

  for (const [what, prepare, change] of cases) {
    for (const mode of ['strict', 'sloppy']) {
      it(`${what}, in ${mode} code, as a plain object`, () => {
        const code = (source) => new Function('o', `${mode === 'strict' ? '"use strict";\n' : ''}${source}`);
        const record = new qel.QelMessage('t', '{"type":"event","did":"1","mid":"2","data":{"boot":{"name":"n"}}}', time);
        const plain = Object.create(qel.QelMessage.prototype, Object.getOwnPropertyDescriptors(record));
        const expected = act(plain, code(prepare), code(change));
        assert.deepEqual(act(record, code(prepare), code(change)), expected);
      });
    }
  }
});

describe('a routed record read later', () => {
  function listed(id) {
    const device = new qel.QelDevice(id, { id });
    device.client = client;
    page.devices.push(device);
    return device;
  }
  const report = (did, data) => JSON.stringify({ type: 'property', did, mid: '1', data });

  it('reads the time stamps that the property merge wrote into its data', () => {
    const device = listed('d1');
    client.onMessage(new qel.QelMessage('$things/zolk/d1/thing/property', report('d1', { soc: 1 }), time));
    const text = report('d1', { battery: { soc: 50, updated: 5 }, vehicle: { odo: 3 }, speed: 4 });
    const record = new qel.QelMessage('$things/zolk/d1/thing/property', text, time);
    client.onMessage(record);
    const stamp = device.properties.battery.updated;
    assert.equal(typeof stamp, 'string');
    const routed = JSON.stringify(record);
    assert.deepEqual(record.data, { battery: { soc: 50, updated: stamp }, vehicle: { odo: 3, updated: stamp }, speed: 4 });
    makeMany(300);
    assert.equal(JSON.stringify(record), routed);
    // The indented text is that of the text as received, without the stamps.
    assert.equal(record.message, JSON.stringify(JSON.parse(text), null, 4));
  });

  it('leaves the data of results and events as the device sent it', () => {
    const device = listed('d2');
    const result = JSON.stringify({ type: 'result', did: 'd2', data: { getStatus: { signal: 7 } } });
    const event = JSON.stringify({ type: 'event', did: 'd2', data: { boot: { name: 'b' } } });
    client.onMessage(new qel.QelMessage('$things/zolk/d2/device/result', result, time));
    client.onMessage(new qel.QelMessage('$things/zolk/d2/device/event', event, time));
    makeMany(300);
    assert.deepEqual(device.messages.map((m) => m.data), [{ getStatus: { signal: 7 } }, { boot: { name: 'b' } }]);
  });

  it('keeps the data of its own report when later reports merge into the same record', () => {
    const device = listed('d3');
    client.onMessage(new qel.QelMessage('$things/zolk/d3/thing/property', report('d3', { battery: { soc: 1 } }), time));
    client.onMessage(new qel.QelMessage('$things/zolk/d3/thing/property', report('d3', { battery: { soc: 2 } }), time));
    assert.equal(device.properties.battery.soc, 2);
    assert.deepEqual(device.messages.map((m) => m.data.battery.soc), [1, 2]);
  });

  it('keeps a text with characters outside ASCII and a lone surrogate as received', () => {
    listed('d5');
    const text = `{"type":"result","did":"d5","data":{"getInfo":{"name":"电池 \\ud83d\\ude00 \ud800"}},"pad":"${'y'.repeat(80)}"}`;
    const record = new qel.QelMessage('$things/zolk/d5/device/result', text, time);
    client.onMessage(record);
    makeMany(300);
    assertReadsAs(record, plainRecord('$things/zolk/d5/device/result', text, time));
    assert.equal(record.data.getInfo.name, '电池 \ud83d\ude00 \ud800');
  });

  it('keeps every field of a full history', () => {
    const device = listed('d4');
    const texts = Array.from({ length: 150 }, (_, i) => report('d4', { seq: i, vehicle: { odo: i } }));
    for (const text of texts) client.onMessage(new qel.QelMessage('$things/zolk/d4/thing/property', text, time));
    assert.equal(device.messages.length, 100);
    device.messages.forEach((record, i) => {
      assert.equal(record.topic, '$things/zolk/d4/thing/property');
      assert.equal(record.message, JSON.stringify(JSON.parse(texts[50 + i]), null, 4));
      assert.equal(record.data.seq, 50 + i);
      assert.equal(record.mid, '1');
    });
  });
});

describe('a kept text stored as its differences from an earlier one', () => {
  // A property report of about a kilobyte, as the fleet sends them.
  const longReport = (did, seq, { note = 'a,b:c{d}[e]', extra } = {}) => JSON.stringify({
    type: 'property', did, mid: String(seq),
    data: {
      battery: { soc: seq % 100, voltage: 600.25 + seq, cells: Array.from({ length: 60 }, (_, i) => 3.1 + i / 1000), note },
      vehicle: { vin: `VIN-${did}`, odo: 123456.7 + seq, gear: 'D' },
      ...extra,
    },
  });
  // Whether the record holds its text as differences from a base text: the device link's hidden member.
  const storedAsDifferences = (record) => Object.getOwnPropertySymbols(record).some((key) => key.description === 'base' && record[key] !== undefined);
  let devices = 0;
  function listed() {
    const device = new qel.QelDevice(`p${devices += 1}`, { id: `p${devices}` });
    device.client = client;
    page.devices.push(device);
    return device;
  }
  const topicOf = (device, kind = 'property') => `$things/zolk/${device.id}/thing/${kind}`;
  function route(device, text, topic = topicOf(device)) {
    const record = new qel.QelMessage(topic, text, time);
    client.onMessage(record);
    return record;
  }

  const variants = [
    ['numbers of other lengths', (did) => longReport(did, 1), (did) => longReport(did, 123456), true],
    ['a member more', (did) => longReport(did, 1), (did) => longReport(did, 2, { extra: { limit: { chargeLimit: 95 } } }), true],
    ['a member fewer', (did) => longReport(did, 1, { extra: { limit: { chargeLimit: 95 } } }), (did) => longReport(did, 2), true],
    ['delimiters changed inside a text', (did) => longReport(did, 1), (did) => longReport(did, 1, { note: '{a]:b,,c[' }), true],
    ['characters outside ASCII and a lone surrogate', (did) => longReport(did, 1), (did) => longReport(did, 1, { note: '电池 \ud83d\ude00 \ud800' }), true],
    ['a text unlike the earlier one', (did) => longReport(did, 1), (did) => JSON.stringify({ type: 'property', did, data: { text: 'z'.repeat(400) } }), false],
    ['a text too short to be worth it', (did) => longReport(did, 1), (did) => JSON.stringify({ type: 'property', did, data: { soc: 1 } }), false],
  ];
  for (const [what, first, second, differences] of variants) {
    it(`reads as the plain record for ${what}, at once and after many other records`, () => {
      const device = listed();
      route(device, first(device.id));
      const text = second(device.id);
      const record = route(device, text);
      assert.equal(storedAsDifferences(record), differences);
      // The plain record of the same text as routed: the property merge stamped its data.
      const plain = { ...plainRecord(record.topic, text, time), data: record.data };
      assertReadsAs(record, plain);
      makeMany(300);
      assertReadsAs(record, plain);
      assert.equal(record.message, JSON.stringify(JSON.parse(text), null, 4));
    });
  }

  it('keeps every text of a full history, also once the texts it was stored against have left it', () => {
    const device = listed();
    const texts = Array.from({ length: 250 }, (_, i) => longReport(device.id, i * 7919, { note: i % 50 === 0 ? `n${i}` : 'a,b:c{d}[e]' }));
    for (const text of texts) route(device, text);
    makeMany(300);
    assert.equal(device.messages.length, 100);
    assert.ok(device.messages.filter(storedAsDifferences).length >= 90);
    device.messages.forEach((record, i) => {
      assert.equal(record.message, JSON.stringify(JSON.parse(texts[150 + i]), null, 4));
      assert.equal(record.title, `${texts[150 + i].substring(0, 64)}...`);
      assert.equal(record.mid, String((150 + i) * 7919));
    });
  });

  // The title comes from the start of a text stored as differences. The text opens with `lead` (from its 10th
  // character on), so that a difference falls inside the title, across its end or after it.
  const ledReport = (did, lead, note) => JSON.stringify({ lead, ...JSON.parse(longReport(did, 1, { note })) });
  const titles = [
    ['a difference inside the title', 'one,two,three', 'one,TWO,three'],
    ['a difference that shortens the start', `one,${'two'.repeat(20)},three`, 'one,2,three'],
    ['a difference that lengthens the start', 'one,2,three', `one,${'two'.repeat(20)},three`],
    ['a difference across the end of the title', `${'p'.repeat(50)},${'q'.repeat(20)}`, `${'p'.repeat(50)},${'Q'.repeat(20)}`],
    ['a difference after the title', 'same', 'same', 'other'],
    ['an unchanged segment longer than the title, a difference after it', 'z'.repeat(100), 'z'.repeat(100), 'other'],
    ['a changed segment longer than the title', 'z'.repeat(100), `${'z'.repeat(99)}Z`],
    ['a character pair that the end of the title splits', `${'e'.repeat(54)}\u{1F600}${'e'.repeat(20)}`, `${'e'.repeat(54)}\u{1F600}${'f'.repeat(20)}`],
  ];
  for (const [what, baseLead, lead, note] of titles) {
    it(`makes the title of a text stored as differences for ${what}`, () => {
      const device = listed();
      route(device, ledReport(device.id, baseLead));
      const text = ledReport(device.id, lead, note);
      const record = route(device, text);
      assert.ok(storedAsDifferences(record));
      assert.equal(record.title, `${text.substring(0, 64)}...`);
      makeMany(300);
      assert.equal(record.title, `${text.substring(0, 64)}...`);
    });
  }

  it('makes the titles of histories against other texts read in turn', () => {
    const histories = [[listed(), 'a,b'], [listed(), 'long,er,segments']];
    const texts = [];
    for (const [device, lead] of histories) {
      route(device, ledReport(device.id, `${lead},0`));
      for (let i = 1; i <= 3; i += 1) {
        texts.push(ledReport(device.id, `${lead},${i}`));
        route(device, texts.at(-1));
      }
    }
    const records = histories.flatMap(([device]) => device.messages.slice(1));
    assert.ok(records.every(storedAsDifferences));
    for (const i of [0, 3, 1, 4, 2, 5]) assert.equal(records[i].title, `${texts[i].substring(0, 64)}...`);
  });

  it('keeps the values of the records read last while the titles of long histories are drawn', () => {
    const histories = [listed(), listed()];
    for (const device of histories) for (let i = 0; i < 100; i += 1) route(device, longReport(device.id, i));
    const shown = histories[0].messages[0];
    const data = shown.data;
    for (const device of histories) for (const record of device.messages) assert.equal(typeof record.title, 'string');
    assert.equal(shown.data, data);
  });

  it('keeps a text against an earlier one of the same topic only', () => {
    const device = listed();
    const other = topicOf(device, 'status');
    const texts = [longReport(device.id, 1), longReport(device.id, 2, { note: 'other' }), longReport(device.id, 3), longReport(device.id, 4, { note: 'other' })];
    route(device, texts[0]);
    route(device, texts[1], other);
    route(device, texts[2]);
    route(device, texts[3], other);
    makeMany(300);
    assert.deepEqual(device.messages.map(storedAsDifferences), [false, false, true, true]);
    assert.deepEqual(device.messages.map((record) => record.message), texts.map((text) => JSON.stringify(JSON.parse(text), null, 4)));
  });
});
