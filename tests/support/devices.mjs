// Simulated devices for the page's tests: each is an MQTT.js client in Node that talks the device side of
// the topic scheme. It records every request sent to it and publishes reports, events, results and log
// lines like a real unit.
import mqtt from 'mqtt';
import assert from 'node:assert/strict';
import { BROKER_TCP_PORT } from './broker.mjs';
import { until } from './until.mjs';

const BROKER_TCP_URL = `mqtt://127.0.0.1:${BROKER_TCP_PORT}`;

// A device named `id` on the broker's plain TCP listener that takes the requests addressed to it
// ("$things/zolk/<id>/<service>/actions"). `received` holds each request as { topic, service, text, body }.
export async function startDevice(id, { url = BROKER_TCP_URL } = {}) {
  const client = await mqtt.connectAsync(url, { clientId: `device-${id}-${Math.random().toString(16).slice(2, 10)}`, reconnectPeriod: 200 });
  const received = [];
  let mid = 0;
  // Ids may hold characters that topic filters treat specially ('+', '#'): take every request and keep
  // those whose device segment is this id.
  client.on('message', (topic, payload) => {
    const parts = topic.split('/');
    if (parts[2] !== id || parts[4] !== 'actions') return;
    const text = payload.toString('utf8');
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      body = undefined;
    }
    received.push({ topic, service: parts[3], text, body });
  });
  await client.subscribeAsync('$things/zolk/+/+/actions', { qos: 0 });

  const topicOf = (service, kind) => `$things/zolk/${id}/${service}/${kind}`;
  const body = (type, data) => ({ type, did: id, mid: String(mid++), data });

  const device = {
    id,
    client,
    received,
    // Raw publication on any topic: payload as text or bytes.
    publishRaw: (topic, payload) => client.publishAsync(topic, payload, { qos: 0 }),
    // A JSON body on this device's topic for `service` and `kind`.
    send: (service, kind, message) => device.publishRaw(topicOf(service, kind), JSON.stringify(message)),
    report: (data, service = 'thing') => device.send(service, 'property', body('property', data)),
    event: (data, service = 'device') => device.send(service, 'event', body('event', data)),
    result: (service, data) => device.send(service, 'result', body('result', data)),
    log: (line, service = 'device') => device.publishRaw(topicOf(service, 'logs'), line),
    // The requests received so far whose action name is `name` (and service, when given).
    actions: (name, service) => received.filter((r) => r.body?.data && name in r.body.data && (!service || r.service === service)),
    // Waits for the `count`th request of that action and returns it.
    nextAction: (name, { service, count = 1, timeoutMs } = {}) =>
      until(() => device.actions(name, service)[count - 1], { timeoutMs, what: () => `${id} to receive ${name}` }),
    close: () => client.endAsync(),
  };
  return device;
}

// A request as the device got it: the exact compact text on the service's action topic.
export function assertRequest(request, device, service, data) {
  assert.equal(request.topic, `$things/zolk/${device.id}/${service}/actions`);
  assert.equal(request.text, JSON.stringify({ type: 'action', did: device.id, mid: request.body.mid, data }));
  assert.match(request.body.mid, /^\d+$/);
}

// Waits for the device's `count`th request, checks that no later one came, and that it is `data` for
// `service`; returns it.
export async function lastRequestIs(device, count, service, data) {
  await until(() => device.received.length >= count, { what: () => `request ${count} to reach the device` });
  assert.equal(device.received.length, count, 'exactly one more request');
  const request = device.received[count - 1];
  assertRequest(request, device, service, data);
  return request;
}
