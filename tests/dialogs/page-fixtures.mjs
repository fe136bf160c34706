// The device manager page with what it meets in a test run, for the dialog tests: the real broker, the
// fake default host on 127.0.0.1:80, our own server with the staged tree, Chromium, and simulated devices
// on the broker's plain TCP listener that record every request addressed to them.
import mqtt from 'mqtt';
import { startBroker, BROKER_TCP_PORT } from '../support/broker.mjs';
import { startFakeHost } from '../support/fakehost.mjs';
import { startServer } from '../support/serve.mjs';
import { launchBrowser, recordConsole } from '../support/browser.mjs';

export async function until(check, { timeoutMs = 10000, what = () => 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export async function startStack(routes) {
  const stops = [];
  try {
    const broker = await startBroker();
    stops.push(() => broker.close());
    const host = await startFakeHost(routes);
    stops.push(() => host.close());
    const server = await startServer();
    stops.push(() => server.close());
    const browser = await launchBrowser();
    stops.push(() => browser.close());
    return { broker, host, server, browser, async close() { for (const stop of stops.reverse()) await stop(); } };
  } catch (error) {
    for (const stop of stops.reverse()) await stop();
    throw error;
  }
}

const exactly = (text) => new RegExp(`^\\s*${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);

export async function openPage(stack) {
  const context = await stack.browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const consoleLines = recordConsole(page);
  await page.goto(`${stack.server.origin}/html/zolk/`);
  return {
    page,
    console: consoleLines,
    waitConnected: () => until(
      () => page.evaluate(() => import('./qel.js').then((m) => m.$context.client.getClientStatus().state === 'connected')),
      { what: () => 'the page to connect' }),
    async select(id) {
      await page.locator('.left-navbar .navbar-item', { has: page.locator('.title span', { hasText: exactly(id) }) }).click();
      await page.locator('.device-details-title h4', { hasText: exactly(id) }).waitFor();
    },
    tab: (text) => page.locator('.device-details-tabs a', { hasText: exactly(text) }).click(),
    button: (text) => page.locator('.navbar-body .actions a', { hasText: exactly(text) }),
    async menu(text) {
      await page.locator('.device-details-title .dropdown-toggle').click();
      await page.locator('.dropdown-menu .dropdown-item', { hasText: exactly(text) }).click();
    },
    close: () => context.close(),
  };
}

export async function startDevice(id) {
  const client = await mqtt.connectAsync(`mqtt://127.0.0.1:${BROKER_TCP_PORT}`, { clientId: `device-${id}-${process.pid}` });
  const received = [];
  client.on('message', (topic, payload) => {
    const [, , did, service, kind] = topic.split('/');
    if (did !== id || kind !== 'actions') return;
    const text = payload.toString('utf8');
    let body;
    try { body = JSON.parse(text); } catch { body = undefined; }
    received.push({ topic, service, text, body });
  });
  await client.subscribeAsync(`$things/zolk/${id}/+/actions`, { qos: 0 });
  let mid = 0;
  const device = {
    id,
    received,
    result: (service, data) => client.publishAsync(`$things/zolk/${id}/${service}/result`,
      JSON.stringify({ type: 'result', did: id, mid: String(mid++), data })),
    actions: (name) => received.filter((r) => r.body?.data && name in r.body.data),
    nextAction: (name, { count = 1 } = {}) => until(() => device.actions(name)[count - 1], { what: () => `${id} to receive ${name}` }),
    close: () => client.endAsync(),
  };
  return device;
}
