// Connection settings and saved sessions: the dialogs, their local storage, the reconnects they cause,
// a broker restart, and the password kept out of the browser console.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStack } from '../support/stack.mjs';
import { openPage } from '../support/page.mjs';
import { startDevice } from '../support/devices.mjs';
import { until } from '../support/until.mjs';

const LABELS = ['会话名称', '北向服务器地址', '北向服务器端口', '用户名', '密码', '客户端ID'];
const KEYS = ['name', 'host', 'port', 'username', 'password', 'clientId'];

describe('device manager page: connection settings and sessions', () => {
  let stack;
  before(async () => { stack = await startStack(); });
  after(async () => { await stack?.close(); });

  // The settings dialog of a page: open it, read and commit its inputs, submit it.
  function settingsDialog(manager) {
    const dialog = manager.page.locator('#settings-dialog');
    const input = (key) => dialog.locator('input').nth(KEYS.indexOf(key));
    return {
      dialog,
      input,
      async open() {
        await manager.page.locator('.app-header a', { hasText: '设置' }).click();
        await dialog.waitFor({ state: 'visible' });
      },
      values: () => dialog.locator('input').evaluateAll((inputs) => inputs.map((i) => i.value)),
      // Types each value and commits it by leaving the field, as the operator does.
      async fill(values) {
        for (const [key, value] of Object.entries(values)) {
          await input(key).fill(value);
          await input(key).press('Tab');
        }
      },
      async submit() {
        await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
        await dialog.waitFor({ state: 'hidden' });
      },
    };
  }

  function loadDialog(manager) {
    const dialog = manager.page.locator('.modal', { has: manager.page.locator('.modal-title', { hasText: '选择 MQTT 会话' }) });
    return {
      dialog,
      async open() {
        await manager.page.locator('.app-header a', { hasText: '加载...' }).click();
        await dialog.waitFor({ state: 'visible' });
      },
      labels: () => dialog.locator('.form-check-label').allTextContents(),
      choose: (name) => dialog.locator(`input[type=radio][value="${name}"]`).check(),
      async submit() {
        await dialog.locator('.modal-footer button', { hasText: '提交' }).click();
        await dialog.waitFor({ state: 'hidden' });
      },
    };
  }

  const storage = (page) => page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));

  // Waits for a new connection (reconnect count back at 0) with the given client id to be up.
  const reconnectedAs = (manager, clientId) => until(async () => {
    const status = await manager.clientStatus();
    return status.state === 'connected' && status.clientId === clientId && status.reconnectCount === 0 && status;
  }, { timeoutMs: 30000, what: () => `a connection as ${clientId}` });

  it('shows the defaults with empty storage and connects with them', async () => {
    const manager = await openPage(stack);
    try {
      const status = await manager.waitConnected();
      assert.ok(status);
      const { url, clientId } = await manager.clientStatus();
      assert.equal(url, 'ws://127.0.0.1:8083/mqtt');
      assert.match(clientId, /^zolk_manager_[0-9a-f]{1,8}$/);
      const settings = settingsDialog(manager);
      await settings.open();
      assert.equal(await settings.dialog.locator('.modal-title').textContent(), 'MQTT参数设置');
      assert.deepEqual(await settings.dialog.locator('.form-label').allTextContents(), LABELS);
      assert.deepEqual(await settings.values(), ['', '127.0.0.1', '1883', '', '', '']);
      assert.deepEqual(await settings.dialog.locator('input').evaluateAll((inputs) => inputs.map((i) => i.type)),
        ['text', 'text', 'text', 'text', 'password', 'text']);
      // Closing without "提交" stores nothing.
      await settings.input('name').fill('unsaved');
      await settings.input('name').press('Tab');
      await settings.dialog.locator('.btn-close').click();
      await settings.dialog.waitFor({ state: 'hidden' });
      assert.deepEqual(await storage(manager.page), {});
      await settings.open();
      assert.equal(await settings.input('name').inputValue(), '');
    } finally {
      await manager.close();
    }
  });

  it('takes missing keys from the defaults, keeps a stored empty host, and ignores unreadable settings', async () => {
    const cases = [
      { stored: '{"clientId":"stored-id","host":"","extra":"kept"}', shown: ['', '', '1883', '', '', 'stored-id'], clientId: 'stored-id' },
      { stored: '{not json', shown: ['', '127.0.0.1', '1883', '', '', ''], clientId: null },
      { stored: '["a","b"]', shown: ['', '127.0.0.1', '1883', '', '', ''], clientId: null },
    ];
    for (const { stored, shown, clientId } of cases) {
      const manager = await openPage(stack, { storage: { 'qel.settings.values': stored } });
      try {
        await manager.waitConnected(`a connection with ${stored}`);
        const status = await manager.clientStatus();
        assert.equal(status.url, 'ws://127.0.0.1:8083/mqtt', 'an empty host goes to the default host');
        if (clientId) assert.equal(status.clientId, clientId);
        else assert.match(status.clientId, /^zolk_manager_/);
        const settings = settingsDialog(manager);
        await settings.open();
        assert.deepEqual(await settings.values(), shown);
      } finally {
        await manager.close();
      }
    }
  });

  it('stores submitted settings, saves a named session once, and reconnects with them', async () => {
    const manager = await openPage(stack);
    try {
      await manager.waitConnected();
      const settings = settingsDialog(manager);
      await settings.open();
      await settings.fill({ name: 'office 1.a', username: stack.broker.login.username, password: stack.broker.login.password, clientId: 'page-A' });
      await settings.submit();
      const expected = JSON.stringify({ name: 'office 1.a', host: '127.0.0.1', port: '1883', ...stack.broker.login, clientId: 'page-A' });
      assert.deepEqual(await storage(manager.page), { 'qel.settings.values': expected, 'qel.sessions.office 1.a': expected });
      await reconnectedAs(manager, 'page-A');

      // The same name again: still one session, with the later values; submitting unchanged reconnects.
      await settings.open();
      await settings.fill({ port: '1999' });
      await settings.submit();
      const later = JSON.stringify({ name: 'office 1.a', host: '127.0.0.1', port: '1999', ...stack.broker.login, clientId: 'page-A' });
      assert.deepEqual(await storage(manager.page), { 'qel.settings.values': later, 'qel.sessions.office 1.a': later });
      assert.equal((await manager.clientStatus()).url, 'ws://127.0.0.1:8083/mqtt', 'the port setting is not used');
      await reconnectedAs(manager, 'page-A');

      // Without a name only the current settings are written.
      await settings.open();
      await settings.fill({ name: '', clientId: 'page-B' });
      await settings.submit();
      const current = await storage(manager.page);
      assert.deepEqual(Object.keys(current).sort(), ['qel.sessions.office 1.a', 'qel.settings.values']);
      assert.equal(JSON.parse(current['qel.settings.values']).clientId, 'page-B');
      await reconnectedAs(manager, 'page-B');

      // The connection carries traffic: a device that reports is listed.
      const device = await startDevice('after-settings');
      try {
        await device.report({ speed: 1 });
        await manager.waitListed('after-settings');
      } finally {
        await device.close();
      }
    } finally {
      await manager.close();
    }
  });

  it('ends in "error" on a refused login and recovers by loading a saved session', async () => {
    const good = { name: 'good', host: 'localhost', port: '1883', ...stack.broker.login, clientId: 'good-client' };
    const manager = await openPage(stack, {
      storage: {
        'qel.sessions.good': JSON.stringify(good),
        'qel.sessions.broken': '{oops',
        'qel.sessions.scalar': '7',
        'qel.sessions.second': JSON.stringify({ name: 'second', host: 'h2' }),
        'other.key': '{"name":"not a session"}',
      },
    });
    try {
      await manager.waitConnected();
      const settings = settingsDialog(manager);
      await settings.open();
      await settings.fill({ username: stack.broker.login.username, password: 'wrong-password', clientId: 'refused' });
      await settings.submit();
      await until(async () => (await manager.clientStatus()).state === 'error', { timeoutMs: 30000, what: () => 'the refused state' });
      assert.equal((await manager.clientStatus()).clientId, 'refused');

      const picker = loadDialog(manager);
      await picker.open();
      assert.deepEqual((await picker.labels()).sort(), ['good: localhost', 'second: h2']);
      await picker.choose('good');
      await picker.submit();
      await reconnectedAs(manager, 'good-client');
      assert.equal((await manager.clientStatus()).url, 'ws://localhost:8083/mqtt');
      assert.equal((await storage(manager.page))['qel.settings.values'], JSON.stringify(good));
      // The settings dialog shows the loaded session at its next showing.
      await settings.open();
      assert.deepEqual(await settings.values(), [good.name, good.host, good.port, good.username, good.password, good.clientId]);
    } finally {
      await manager.close();
    }
  });

  it('does nothing without a choice, and reconnects unchanged when the chosen entry has gone', async () => {
    const session = { name: 'gone soon', host: '127.0.0.1', clientId: 'gone-client' };
    const manager = await openPage(stack, { storage: { 'qel.sessions.gone soon': JSON.stringify(session) } });
    try {
      await manager.waitConnected();
      const { clientId } = await manager.clientStatus();
      const picker = loadDialog(manager);
      await picker.open();
      assert.equal(await picker.dialog.locator('input[type=radio]').getAttribute('id'), 'session-gone soon');
      await picker.submit();
      assert.equal((await storage(manager.page))['qel.settings.values'], undefined);
      assert.equal((await manager.clientStatus()).clientId, clientId);

      await picker.open();
      await picker.choose('gone soon');
      await manager.page.evaluate(() => localStorage.removeItem('qel.sessions.gone soon'));
      // Make the reconnect visible: the old connection's count has moved on from 0 by then.
      await manager.page.evaluate(() => import('./qel.js').then((m) => { m.$context.client.status.reconnectCount = 5; }));
      await picker.submit();
      await reconnectedAs(manager, clientId);
      assert.equal((await storage(manager.page))['qel.settings.values'], undefined);
    } finally {
      await manager.close();
    }
  });

  it('reconnects by itself after the broker restarts', async () => {
    const manager = await openPage(stack);
    try {
      await manager.waitConnected();
      await stack.broker.restart();
      await until(async () => {
        const status = await manager.clientStatus();
        return status.state === 'connected' && status.reconnectCount > 0;
      }, { timeoutMs: 30000, what: () => 'the connection after the restart' });
      const device = await startDevice('after-restart');
      try {
        await device.report({ speed: 1 });
        await manager.waitListed('after-restart');
      } finally {
        await device.close();
      }
    } finally {
      await manager.close();
    }
  });

  it('says what failed when the host forms no address, without the user name or password', async () => {
    const login = { username: 'quiet-user-3', password: 'quiet-secret-3' };
    const manager = await openPage(stack, { storage: { 'qel.settings.values': JSON.stringify({ host: 'bad host name', ...login }) } });
    try {
      await until(async () => (await manager.clientStatus()).state === 'error', { what: () => 'the failed start' });
      const failures = manager.console.filter((line) => line.startsWith('error: start:'));
      assert.equal(failures.length, 1);
      assert.match(failures[0], /^error: start: SyntaxError: .*WebSocket.*invalid/);
      const text = manager.console.join('\n');
      for (const value of Object.values(login)) assert.ok(!text.includes(value), `the console holds ${value}`);
    } finally {
      await manager.close();
    }
  });

  it('never writes the password or the other connection settings to the console', async () => {
    const secret = { name: 'secret session', host: 'localhost', port: '1883', username: stack.broker.login.username, password: stack.broker.login.password, clientId: 'quiet-client' };
    const manager = await openPage(stack, { storage: { 'qel.settings.values': JSON.stringify({ ...secret, password: 'wrong-secret-1' }) } });
    try {
      await until(async () => (await manager.clientStatus()).state === 'error', { timeoutMs: 30000, what: () => 'the refused first login' });
      const settings = settingsDialog(manager);
      await settings.open();
      await settings.fill({ password: secret.password });
      await settings.submit();
      await reconnectedAs(manager, secret.clientId);
      const picker = loadDialog(manager);
      await picker.open();
      await picker.choose(secret.name);
      await picker.submit();
      await reconnectedAs(manager, secret.clientId);
      await manager.page.locator('.app-header a', { hasText: '连接状态' }).click();
      await manager.page.locator('.right-dialog li').first().waitFor();
      const text = manager.console.join('\n');
      assert.ok(text.includes('connect'), 'the console is recorded');
      for (const value of ['wrong-secret-1', secret.password, secret.username, secret.clientId, 'secret session']) {
        assert.ok(!text.includes(value), `the console holds ${value}`);
      }
      // The host is no secret: it shows in the broker URL of each connect, and nowhere else.
      const withHost = manager.console.filter((line) => line.includes(secret.host));
      assert.ok(withHost.length >= 3, 'a url line for each connect');
      assert.deepEqual([...new Set(withHost)], ['log: url: ws://localhost:8083/mqtt']);
    } finally {
      await manager.close();
    }
  });
});
