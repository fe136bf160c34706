// The device-list request against a small fake of the default server host. The fake listens on a free port;
// the page's fetch, stood in for here, resolves the address against the page and reaches the fake there.
import { describe, it, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeHost } from '../support/fakehost.mjs';
import { loadQel, captureConsole, MemoryStorage, PageStandIn } from './harness.mjs';

const realFetch = globalThis.fetch;
let host;
let answer;
let fetched;
before(async () => {
  host = await startFakeHost({ '/stream/device/list': (url, req) => answer(url, req) }, { port: 0 });
});
after(async () => {
  globalThis.fetch = realFetch;
  await host.close();
});

let qel;
let output;
let storage;
beforeEach(async () => {
  storage = new MemoryStorage();
  qel = await loadQel({ storage });
  fetched = [];
  globalThis.fetch = (input, init) => {
    const url = new URL(input, globalThis.location.href);
    fetched.push([input, init, url.href]);
    if (url.protocol !== 'http:') return Promise.reject(new TypeError('Failed to fetch'));
    url.port = String(host.port);
    return realFetch(url, init);
  };
  host.requests.length = 0;
  output = captureConsole();
});
afterEach(() => output.restore());

const devices = () => qel.$context.devices;

describe('loading the device list', () => {
  it('asks the default host with the page\'s scheme, no headers and no body', async () => {
    answer = () => ({ devices: [] });
    await qel.loadDevices();
    assert.deepEqual(fetched, [['//127.0.0.1/stream/device/list', undefined, 'http://127.0.0.1/stream/device/list']]);
    assert.equal(host.requests.length, 1);
    assert.equal(host.requests[0].method, 'GET');
    assert.equal(host.requests[0].path, '/stream/device/list');
  });

  it('asks over HTTPS from a page that came over HTTPS', async () => {
    globalThis.location = { protocol: 'https:', href: 'https://127.0.0.1:8000/html/zolk/index.html' };
    await qel.loadDevices();
    assert.equal(fetched[0][2], 'https://127.0.0.1/stream/device/list');
    assert.equal(output.error.length, 1);
  });

  it('registers every record with an id, in order, with the whole record as its information', async () => {
    answer = () => ({
      devices: [
        { id: 'b', name: 'Bus', model: 'M1' }, { id: '10', deviceId: 'D10' }, null, 'x', [1], { name: 'no id' },
        { id: '' }, { id: true }, { id: { a: 1 } }, { id: 5 }, { id: 'b', name: 'Bus again' },
      ],
    });
    await qel.loadDevices();
    assert.deepEqual(Object.keys(devices()), ['5', '10', 'b']);
    const bus = devices().b;
    assert.equal(bus.name, 'Bus again');
    assert.deepEqual(Object.keys(bus.info), ['id', 'name', 'updated']);
    assert.equal(bus.client, qel.$context.client);
    assert.equal(devices()['10'].name, 'D10');
    assert.equal(devices()['5'].id, '5');
    assert.equal(output.error.length, 0);
  });

  const nothing = [
    ['no devices member', () => ({ list: [{ id: '1' }] }), 0],
    ['devices that are no list', () => ({ devices: { id: '1' } }), 0],
    ['a body of JSON null', () => ({ raw: 'null', type: 'application/json' }), 0],
    ['a body of a list', () => ({ raw: '[{"id":"1"}]', type: 'application/json' }), 0],
    ['a body that is no JSON', () => ({ raw: '<html>oops</html>', type: 'text/html' }), 1],
  ];
  for (const [what, body, errors] of nothing) {
    it(`registers nothing for ${what}`, async () => {
      answer = body;
      await qel.loadDevices();
      assert.deepEqual(Object.keys(devices()), []);
      assert.equal(output.error.length, errors);
    });
  }

  it('takes a JSON body whatever the status', async () => {
    answer = () => ({ raw: '{"devices":[{"id":"7"}]}', status: 500, type: 'application/json' });
    await qel.loadDevices();
    assert.deepEqual(Object.keys(devices()), ['7']);
  });

  it('completes when the connection fails, with the failure in the console', async () => {
    answer = (url, req) => {
      req.socket.destroy();
      return {};
    };
    await qel.loadDevices();
    assert.deepEqual(Object.keys(devices()), []);
    assert.equal(output.error.length, 1);
    assert.equal(output.error[0][0], 'loadDevices:');
  });

  it('replaces a device that a property report made meanwhile, keeping its place', async () => {
    const client = qel.$context.client;
    const page = new PageStandIn();
    client.main = page;
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    answer = () => ({ devices: [{ id: 'r', name: 'Listed' }] });
    const original = globalThis.fetch;
    globalThis.fetch = async (...args) => { await held; return original(...args); };
    const loading = qel.loadDevices();
    client.onMessage(new qel.QelMessage('$things/zolk/q/thing/p', '{"type":"property","did":"q","data":{}}', new Date()));
    client.onMessage(new qel.QelMessage('$things/zolk/r/thing/p', '{"type":"property","did":"r","data":{"soc":3}}', new Date()));
    const reported = devices().r;
    release();
    await loading;
    assert.deepEqual(Object.keys(devices()), ['q', 'r']);
    assert.notEqual(devices().r, reported);
    assert.equal(devices().r.name, 'Listed');
    assert.equal(devices().r.properties.soc, 3);
  });
});
