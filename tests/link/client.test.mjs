// The client against a real Mosquitto broker: address rule, states, refused login, subscription on every
// connect, publications held while disconnected, the last will, and input that must never stop the link.
import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import mqtt from 'mqtt';
import { startBroker } from '../support/broker.mjs';
import { startWsBridge } from '../support/wsbridge.mjs';
import { loadQel, captureConsole, PageStandIn, sleep } from './harness.mjs';
import { until } from '../support/until.mjs';

let broker;
let watcher;
const heard = [];
before(async () => {
  broker = await startBroker();
  // A plain TCP client that sees everything the link publishes and feeds it what devices would send.
  watcher = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { clientId: 'watcher', reconnectPeriod: 200 });
  await new Promise((resolve) => watcher.once('connect', resolve));
  await watcher.subscribeAsync(['$things/zolk/+/+/actions', 'WillMsg']);
  watcher.on('message', (topic, payload) => heard.push([topic, payload.toString()]));
});
after(async () => {
  await watcher.endAsync();
  await broker.close();
});

// The real MQTT.js, counting the connections that the link asks it for.
function countingLibrary(redirect) {
  const urls = [];
  return {
    urls,
    connect(url, options) {
      urls.push(url);
      return mqtt.connect(redirect ?? url, options);
    },
  };
}

let qel;
let client;
let page;
let output;
let library;
async function setUp({ protocol, redirect } = {}) {
  library = countingLibrary(redirect);
  qel = await loadQel({ protocol, library });
  client = qel.$context.client;
  page = new PageStandIn();
  client.main = page;
}
beforeEach(async () => {
  heard.length = 0;
  output = captureConsole();
  await setUp();
});
afterEach(() => {
  client.stop();
  output.restore();
});

const state = () => client.getClientStatus().state;
const waitState = (wanted) => until(() => state() === wanted, { what: () => `state ${state()}, wanted ${wanted}` });

function listed(id) {
  const device = new qel.QelDevice(id);
  device.client = client;
  page.devices.push(device);
  return device;
}

// The broker drops the link's connection when another client takes over its client id.
async function dropConnection() {
  const closed = new Promise((resolve) => client.client.once('close', resolve));
  const other = mqtt.connect(`mqtt://127.0.0.1:${broker.tcpPort}`, { clientId: client.clientId, reconnectPeriod: 0 });
  await new Promise((resolve) => other.once('connect', resolve));
  other.end(true);
  await closed;
}

describe('connecting', () => {
  it('connects with empty settings to the default host over ws: on 8083, the status in its order', async () => {
    assert.deepEqual(client.getClientStatus(), {});
    client.setConfig({ name: '', host: '', port: '1883', username: '', password: '', clientId: '' });
    client.start();
    const status = client.getClientStatus();
    assert.deepEqual(Object.keys(status), ['clientId', 'reconnectCount', 'state', 'url']);
    assert.match(status.clientId, /^zolk_manager_[0-9a-f]{8}$/);
    assert.equal(status.reconnectCount, 0);
    assert.equal(status.state, 'connecting');
    assert.equal(status.url, 'ws://127.0.0.1:8083/mqtt');
    await waitState('connected');
    assert.deepEqual(Object.keys(client.getClientStatus()), ['clientId', 'reconnectCount', 'state', 'url']);
  });

  it('uses wss: on 8084 when the page came over HTTPS', async () => {
    await setUp({ protocol: 'https:' });
    client.setConfig({ port: '1883' });
    client.start();
    assert.equal(client.getClientStatus().url, 'wss://127.0.0.1:8084/mqtt');
    assert.deepEqual(library.urls, ['wss://127.0.0.1:8084/mqtt']);
    assert.deepEqual(output.log[0], ['url:', 'wss://127.0.0.1:8084/mqtt']);
  });

  it('takes the host, user name, password and client id that are set, and keeps them against empty ones', async () => {
    client.setConfig({ host: '127.0.0.1', username: broker.login.username, password: broker.login.password, clientId: 'zolk-test-1' });
    client.setConfig({ host: '', username: '', password: '', clientId: '', port: '' });
    client.setConfig(undefined);
    assert.equal(client.clientId, 'zolk-test-1');
    assert.equal(client.options.clientId, 'zolk-test-1');
    assert.equal(client.options.username, broker.login.username);
    client.start();
    assert.equal(client.getClientStatus().clientId, 'zolk-test-1');
    await waitState('connected');
  });

  it('makes one connection for two starts, and a new one after stop, with the count back at 0', async () => {
    client.start();
    const first = client.client;
    client.start();
    assert.equal(client.client, first);
    await waitState('connected');
    await dropConnection();
    await until(() => client.getClientStatus().reconnectCount === 1);
    await waitState('connected');
    const id = client.getClientStatus().clientId;
    client.stop();
    assert.equal(client.client, undefined);
    assert.equal(state(), 'connected');
    client.start();
    assert.notEqual(client.client, first);
    assert.deepEqual(client.getClientStatus(), { clientId: id, reconnectCount: 0, state: 'connecting', url: 'ws://127.0.0.1:8083/mqtt' });
    await waitState('connected');
    assert.equal(library.urls.length, 2);
  });

  it('lets no late event of a stopped connection speak for the new one', async () => {
    client.start();
    await waitState('connected');
    const old = client.client;
    client.stop();
    client.start();
    old.emit('reconnect');
    old.emit('error', new Error('late'));
    assert.equal(client.getClientStatus().reconnectCount, 0);
    assert.equal(state(), 'connecting');
    await waitState('connected');
  });

  it('routes no message that a stopped or refused connection still delivers', async () => {
    const device = listed('s1');
    const late = [
      ['$things/zolk/new-1/thing/property', JSON.stringify({ type: 'property', did: 'new-1', data: { a: 1 } })],
      ['$things/zolk/s1/device/result', JSON.stringify({ type: 'result', did: 's1', data: { getStatus: { signal: 1 } } })],
      ['$things/zolk/s1/device/logs', 'late line'],
    ];
    const deliver = (library) => { for (const [topic, text] of late) library.emit('message', topic, Buffer.from(text)); };
    client.start();
    await waitState('connected');
    const stopped = client.client;
    client.stop();
    client.setConfig({ username: 'intruder', password: 'wrong' });
    client.start();
    await waitState('error');
    const refused = client.client;
    deliver(stopped);
    deliver(refused);
    assert.deepEqual(page.newDevices, []);
    assert.deepEqual([device.messages, device.logs, device.status], [[], [], {}]);
    assert.ok(!output.log.some(([what]) => what === 'message:'), 'a late message reached the console');

    // The same publications on a live connection are routed.
    client.stop();
    client.setConfig({ username: broker.login.username, password: broker.login.password });
    client.start();
    await waitState('connected');
    deliver(client.client);
    assert.equal(page.newDevices.length, 1);
    assert.deepEqual([device.messages.length, device.logs, device.status.signal], [1, ['late line'], 1]);
  });

  it('ends in error for a refused login, tries no more, and connects again only after stop and start', async () => {
    client.setConfig({ username: 'intruder', password: 'wrong' });
    client.start();
    await waitState('error');
    const refused = client.client;
    await sleep(2500);
    assert.equal(state(), 'error');
    assert.equal(client.getClientStatus().reconnectCount, 0);
    client.start();
    assert.equal(client.client, refused);
    assert.equal(library.urls.length, 1);
    client.setConfig({ username: broker.login.username, password: broker.login.password });
    client.stop();
    client.start();
    await waitState('connected');
  });

  // What failed goes to the console as the error's kind and text; the login never does, even where the
  // library's text quotes it.
  const login = { username: 'operator-7', password: 'pw-Secret-7' };
  const failures = [
    ['a host that forms no address', { host: 'bad host name' }, () => mqtt, /^SyntaxError: Invalid URL: ws:\/\/bad/],
    ['a library that did not load', {}, () => null, /^ReferenceError: mqtt is not defined$/],
    ['a library failure that quotes the login', {},
      () => ({ connect: (url, options) => { throw new Error(`refused ${options.username}:${options.password} at ${url}`); } }),
      /^Error: refused \*\*\*:\*\*\* at ws:\/\/127\.0\.0\.1:8083\/mqtt$/],
  ];
  for (const [what, settings, makeLibrary, logged] of failures) {
    it(`reports ${what} as an error that says what failed, without the login`, async () => {
      const made = makeLibrary();
      qel = await loadQel({ library: made ?? mqtt });
      // As on a page whose library script failed: no global at all.
      if (made === null) delete globalThis.mqtt;
      client = qel.$context.client;
      client.setConfig({ ...login, ...settings });
      client.start();
      assert.equal(state(), 'error');
      assert.equal(client.client, undefined);
      assert.equal(output.error.length, 1);
      const [where, text] = output.error[0];
      assert.equal(where, 'start:');
      assert.match(text, logged);
      const written = JSON.stringify([output.log, output.error, output.warn]);
      for (const secret of Object.values(login)) assert.ok(!written.includes(secret), `${secret} reached the console`);
    });
  }

  it('writes the broker URL to the console, and never the user name or password', async () => {
    client.setConfig({ host: '127.0.0.1', username: broker.login.username, password: broker.login.password });
    client.start();
    await waitState('connected');
    const device = listed('1');
    qel.sendAction(device, 'device', 'getInfo');
    await until(() => device.messages.length === 1);
    const written = JSON.stringify([output.log, output.error, output.warn]);
    for (const secret of [broker.login.password, broker.login.username]) {
      assert.ok(!written.includes(secret), `${secret} reached the console`);
    }
    assert.deepEqual(output.log[0], ['url:', 'ws://127.0.0.1:8083/mqtt']);
  });
});

describe('staying connected', () => {
  it('goes back to connecting on a lost connection and subscribes again on every connect', async () => {
    const device = listed('d1');
    client.start();
    await waitState('connected');
    const seen = [];
    client.client.on('reconnect', () => seen.push(client.getClientStatus()));
    await dropConnection();
    assert.equal(state(), 'connected');
    await until(() => client.getClientStatus().reconnectCount === 1);
    await waitState('connected');
    assert.deepEqual(seen.map(({ state: s, reconnectCount }) => [s, reconnectCount]), [['connecting', 1]]);
    await until(() => client.client.connected);
    await sleep(200);
    await watcher.publishAsync('$things/zolk/d1/device/result', JSON.stringify({ type: 'result', did: 'd1', data: { getStatus: { signal: 9 } } }));
    await until(() => device.status.signal === 9, { what: () => 'the result after reconnecting did not arrive' });
  });

  it('sends requests made while disconnected, in order, after the next connect', async () => {
    const device = listed('d2');
    client.start();
    await waitState('connected');
    await dropConnection();
    for (const name of ['getInfo', 'getStatus', 'getLogs']) qel.sendAction(device, 'device', name);
    assert.equal(client.client.connected, false);
    // The broker publishes the will for the dropped connection; the requests follow on their own topic.
    const requests = () => heard.filter(([topic]) => topic === '$things/zolk/d2/device/actions');
    await until(() => requests().length === 3, { what: () => `heard ${JSON.stringify(heard)}` });
    assert.deepEqual(requests().map(([, text]) => JSON.parse(text).mid), ['0', '1', '2']);
    assert.deepEqual(requests().map(([, text]) => Object.keys(JSON.parse(text).data)[0]), ['getInfo', 'getStatus', 'getLogs']);
  });

  it('discards requests after an error, and the state stays error', async () => {
    client.setConfig({ username: 'intruder', password: 'wrong' });
    client.start();
    await waitState('error');
    qel.sendAction(listed('d3'), 'device', 'getInfo');
    await sleep(300);
    assert.equal(state(), 'error');
    assert.deepEqual(heard, []);
    assert.equal(qel.$context.nextMessageId, 1);
  });
});

describe('the last will', () => {
  const child = fileURLToPath(new URL('./will-client.mjs', import.meta.url));

  it('is published when the connection ends without a disconnect', async () => {
    const proc = spawn(process.execPath, [child], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (chunk) => { out += chunk; });
    await until(() => out.includes('connected'), { what: () => `client said: ${out}` });
    proc.kill('SIGKILL');
    await until(() => heard.some(([topic]) => topic === 'WillMsg'), { what: () => 'no will was published' });
    assert.deepEqual(heard.filter(([topic]) => topic === 'WillMsg'), [['WillMsg', 'Connection Closed abnormally..!']]);
  });

  it('is not published after stop', async () => {
    client.start();
    await waitState('connected');
    client.stop();
    await sleep(500);
    assert.deepEqual(heard, []);
  });
});

describe('bad input from devices', () => {
  const raw = (text) => Buffer.from(text, 'utf8');
  it('never stops the link and loses nothing it keeps', async () => {
    const device = listed('b1');
    client.start();
    await waitState('connected');
    await sleep(100);
    // Payloads that are no JSON record for a listed device: dropped, and nothing else happens.
    const dropped = [
      raw('not json at all'), raw('null'), raw('42'), raw('[1,2,3]'), raw('"text"'), raw('{"type":'),
      raw('{"type":"property","did":true,"data":{}}'), raw('{"type":"property","did":{"toString":1},"data":{}}'),
      raw('{"type":"property","did":["b1"],"data":{}}'), raw('{"type":"result","did":null,"data":{}}'),
    ];
    // Records for the device, however odd their members: each one enters its history.
    const onDevice = (text) => ['$things/zolk/b1/device/x', raw(text)];
    const onThing = (text) => ['$things/zolk/b1/thing/x', raw(text)];
    const kept = [
      ['$things/zolk/b1/device/x', Buffer.concat([raw('{"type":"result","did":"b1","data":{"getInfo":{"name":"'), Buffer.from([0xff, 0xfe, 0xc3]), raw('"}}}')])],
      ['$things/zolk/b1/device/x', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), raw('{"type":"result","did":"b1","data":{"getStatus":{"signal":7}}}')])],
      onThing(`{"type":"event","did":"b1","data":{"deep":${'['.repeat(50000)}${']'.repeat(50000)}}}`),
      ...[5, '5', true, null, [], {}, 1e300, '1e999', 'x'].map((updated) => onDevice(JSON.stringify({ type: 'result', did: 'b1', data: { getStatus: { updated } } }))),
      ...[0, 'F', true, null, [], { a: 1 }, '\u0000\u0001'].map((errorCode) => onThing(JSON.stringify({ type: 'property', did: 'b1', data: { battery: { errorCode } } }))),
      onThing('{"type":"property","did":"b1","data":{"__proto__":{"polluted":true}}}'),
      onThing('{"type":"event","did":"b1","data":null}'), onDevice('{"type":"result","did":"b1","data":[1]}'),
      onThing('{"type":"property","did":"b1","data":{"done":1}}'),
    ];
    for (const payload of dropped) await watcher.publishAsync('$things/zolk/b1/thing/x', payload);
    for (const [topic, payload] of kept) await watcher.publishAsync(topic, payload);
    await watcher.publishAsync('$things/zolk/b1/device/logs', Buffer.from([0x6c, 0xff, 0x6e]));
    await until(() => device.properties.done === 1 && device.logs.length === 1, { what: () => `history ${device.messages.length}` });
    assert.equal(state(), 'connected');
    assert.equal({}.polluted, undefined);
    assert.equal(device.messages.length, kept.length);
    assert.deepEqual(device.messages[1].data, { getStatus: { signal: 7 } });
    assert.deepEqual(Object.keys(device.status), ['updated']);
    assert.equal(Object.keys(device.alarms).length, 45);
    assert.equal(device.info.name, '\ufffd\ufffd\ufffd');
    assert.deepEqual(device.logs, ['l\ufffdn']);
    assert.equal(page.newDevices.length, 0);
    assert.deepEqual(Object.keys(qel.$context.devices), []);
    assert.ok(output.log.some(([what, text]) => what === 'message:' && text === 'not json at all'));
  });

  it('carries payloads of a megabyte, through the broker\'s TCP listener', async () => {
    const bridge = await startWsBridge({ tcpPort: broker.tcpPort });
    try {
      await setUp({ redirect: bridge.url });
      const device = listed('big');
      client.start();
      await waitState('connected');
      await sleep(100);
      const big = 'x'.repeat(1024 * 1024);
      const report = JSON.stringify({ type: 'property', did: 'big', data: { blob: big, vehicle: { vin: big } } });
      await watcher.publishAsync('$things/zolk/big/thing/p', report);
      await watcher.publishAsync('$things/zolk/big/device/logs', big);
      qel.sendAction(device, 'thing', 'setConfig', { 'device.name': big });
      await until(() => device.logs.length === 1 && heard.length === 1 && device.messages.length === 2, { what: () => `${device.logs.length} ${heard.length} ${device.messages.length}` });
      assert.equal(device.properties.blob.length, big.length);
      assert.equal(device.properties.vehicle.vin, big);
      assert.equal(device.logs[0], big);
      assert.equal(JSON.parse(heard[0][1]).data.setConfig['device.name'], big);
      assert.equal(device.messages[0].title, `${report.substring(0, 64)}...`);
      assert.equal(state(), 'connected');
    } finally {
      client.stop();
      await bridge.close();
    }
  });
});
