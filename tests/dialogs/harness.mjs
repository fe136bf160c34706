// A test page that mounts the three dialogs of the device manager page on their own, served on our own
// server's origin beside the staged modules (nothing of it is in the served tree). Every event that a
// dialog emits is kept in `harness.events` as [name, JSON text], so values and their types can be compared.
import { recordConsole } from '../support/browser.mjs';

export const HARNESS_PATH = '/html/zolk/dialogs-harness.html';

const HARNESS_HTML = `<!DOCTYPE html>
<html lang="zh-CN">
<head>
  <meta charset="UTF-8">
  <link rel="stylesheet" href="../libs/bootstrap.min.css">
  <script src="../libs/bootstrap.bundle.min.js"></script>
  <script src="../libs/mqtt.min.js"></script>
  <script type="importmap">{ "imports": { "vue": "../libs/vue.esm-browser.js", "./qel.js": "./qel.js?v=24.9.25" } }</script>
</head>
<body>
  <div id="app" class="app" data-bs-theme="dark">
    <qel-config-dialog ref="configDialog" :values="values" @config-click="onEvent('config-click', $event)"></qel-config-dialog>
    <qel-command-dialog ref="commandDialog" @command-click="onEvent('command-click', $event)"></qel-command-dialog>
    <qel-update-dialog ref="updateDialog" @update-click="onEvent('update-click', $event)"></qel-update-dialog>
  </div>
  <script type="module">
    import { createApp } from 'vue';
    import { ConfigDialog } from './qel-config-dialog.js';
    import { CommandDialog } from './qel-command-dialog.js';
    import { UpdateDialog, $updateManager } from './qel-update-dialog.js';
    const events = [];
    const app = createApp({
      data: () => ({ values: undefined }),
      methods: { onEvent(name, value) { events.push([name, JSON.stringify(value)]); } },
    });
    app.component('qel-command-dialog', CommandDialog);
    app.component('qel-config-dialog', ConfigDialog);
    app.component('qel-update-dialog', UpdateDialog);
    window.harness = { vm: app.mount('#app'), events, $updateManager };
  </script>
</body>
</html>`;

export async function openHarness(browser, origin) {
  // A document that a route answers has no address of its own, so Chromium counts it as public and asks
  // before it reaches the fake host on loopback; the page served by our server needs no such grant.
  const context = await browser.newContext({ permissions: ['local-network-access'] });
  const page = await context.newPage();
  const consoleLines = recordConsole(page);
  await page.route(`${origin}${HARNESS_PATH}`, (route) =>
    route.fulfill({ body: HARNESS_HTML, contentType: 'text/html; charset=utf-8' }));
  await page.goto(`${origin}${HARNESS_PATH}`);
  await page.waitForFunction(() => window.harness);
  return {
    page,
    close: () => context.close(),
    consoleLines,
    events: () => page.evaluate(() => window.harness.events.map(([name, json]) => [name, JSON.parse(json ?? 'null')])),
    clearEvents: () => page.evaluate(() => { window.harness.events.length = 0; }),
    setValues: (values) => page.evaluate((v) => { window.harness.vm.values = v; }, values),
    // Arguments go as given: show(device) and show(device, undefined) differ only in their count.
    show: (ref, ...args) => page.evaluate(([name, list]) => window.harness.vm.$refs[name].show(...list), [ref, args]),
    hide: (ref) => page.evaluate((name) => window.harness.vm.$refs[name].hide(), ref),
  };
}
