// Everything the device manager page meets in a test run: the real broker, the fake default host on
// 127.0.0.1:80, our own server with the staged tree, and headless Chromium. Started once per test file.
import { startBroker } from './broker.mjs';
import { startFakeHost } from './fakehost.mjs';
import { startServer } from './serve.mjs';
import { launchBrowser } from './browser.mjs';

// Routes of the fake host: the device list (empty unless a test sets it) and the two histories.
// Tests replace entries of `host.routes` to change what the host answers.
export function defaultRoutes() {
  return {
    '/stream/device/list': { devices: [] },
    '/stream/device/events': { events: [] },
    '/stream/device/positions': { positions: [] },
  };
}

export async function startStack({ routes = defaultRoutes() } = {}) {
  const started = [];
  try {
    const broker = await startBroker();
    started.push(() => broker.close());
    const host = await startFakeHost(routes);
    started.push(() => host.close());
    const server = await startServer();
    started.push(() => server.close());
    const browser = await launchBrowser();
    started.push(() => browser.close());
    return {
      broker,
      host,
      server,
      browser,
      async close() {
        for (const stop of started.reverse()) await stop();
      },
    };
  } catch (error) {
    for (const stop of started.reverse()) await stop();
    throw error;
  }
}
