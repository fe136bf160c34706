// The terminal page as our server serves it, in headless Chromium, with the fake Web Serial of
// fake-serial.js behind it. One server and browser per test file; one fresh browser context per page.
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchBrowser, recordConsole } from '../support/browser.mjs';
import { startServer } from '../support/serve.mjs';
import { until } from '../support/until.mjs';

export const FAKE_SERIAL = fileURLToPath(new URL('./fake-serial.js', import.meta.url));
export const PAGE_PATH = '/html/tty/';

export async function startSuite() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens the page. `storage`: local storage entries present before the page's first load (not again on
// reload). `clock`: options for Playwright's clock, installed before the page's scripts run.
export async function openTerminal(suite, { storage, clock, viewport = { width: 1280, height: 720 } } = {}) {
  const context = await suite.browser.newContext({ viewport });
  const page = await context.newPage();
  const consoleLines = recordConsole(page);
  if (clock) await page.clock.install(clock);
  await page.addInitScript({ path: FAKE_SERIAL });
  if (storage) {
    await page.addInitScript((entries) => {
      try {
        if (sessionStorage.getItem('test.seeded')) return;
        sessionStorage.setItem('test.seeded', '1');
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      } catch {
        // about:blank has no storage
      }
    }, storage);
  }
  await page.goto(suite.server.origin + PAGE_PATH);
  await page.locator('#terminal .xterm-rows').waitFor();
  return new Terminal(context, page, consoleLines);
}

export class Terminal {
  constructor(context, page, consoleLines) {
    this.context = context;
    this.page = page;
    this.consoleLines = consoleLines;
  }

  close() {
    return this.context.close();
  }

  // ---- the fake serial side ----

  plug(info = {}, options = {}) {
    return this.page.evaluate(([i, o]) => window.__serial.plug(i, o), [info, options]);
  }

  choose(choice) {
    return this.page.evaluate((c) => window.__serial.choices.push(c), choice);
  }

  port(id) {
    return this.page.evaluate((i) => window.__serial.describe(i), id);
  }

  setPort(id, fields) {
    return this.page.evaluate(([i, f]) => Object.assign(window.__serial.ports[i], f), [id, fields]);
  }

  emit(id, data) {
    return this.page.evaluate(([i, d]) => window.__serial.ports[i].emit(d), [id, data]);
  }

  // Several chunks in one go, so that they reach the page's reader back to back.
  emitChunks(id, chunks) {
    return this.page.evaluate(([i, list]) => list.forEach((c) => window.__serial.ports[i].emit(c)), [id, chunks]);
  }

  // Lets the pending open of a port held by `holdOpens` go on (and succeed or fail as the port is set).
  releaseOpen(id) {
    return this.page.evaluate((i) => window.__serial.ports[i].releaseOpen(), id);
  }

  unplug(id) {
    return this.page.evaluate((i) => window.__serial.ports[i].unplug(), id);
  }

  requests() {
    return this.page.evaluate(() => window.__serial.requests);
  }

  // The text each write to the port carried, waiting until there are at least `count`.
  async writes(id, count = 0) {
    return until(async () => {
      const { writes } = await this.port(id);
      return writes.length >= count && writes;
    }, { what: `${count} writes to port ${id}` });
  }

  // Opens a port through "打开" and the chooser; resolves once the page shows it open.
  async openWithChooser(id) {
    await this.choose(id);
    await this.button('打开').click();
    await this.waitForState('opended');
  }

  // ---- the page ----

  // A button of the terminal's header or of the side panel's tool bar.
  button(text) {
    return this.page.locator('.terminal-warp header button, .right-toolbar button', { hasText: text });
  }

  status() {
    return this.page.locator('.right-sidebar .right-header .right-actions').innerText();
  }

  // From now on, every state word that the side panel shows, in order (read with states()).
  recordStates() {
    return this.page.evaluate(() => {
      window.shownStates = [];
      const target = document.querySelector('.right-sidebar .right-header .right-actions');
      new MutationObserver(() => window.shownStates.push(target.textContent.split(' ').at(-1)))
        .observe(target, { childList: true, characterData: true, subtree: true });
    });
  }

  states() {
    return this.page.evaluate(() => window.shownStates);
  }

  async waitForState(word) {
    return until(async () => (await this.status()).endsWith(` ${word}`), { what: `state ${word}` });
  }

  // The emulator's visible rows as text.
  screen() {
    return this.page.evaluate(() => Array.from(document.querySelectorAll('#terminal .xterm-rows > div'),
      (row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd()));
  }

  async notices() {
    return (await this.screen()).filter((line) => line.startsWith('Terminal: '));
  }

  // Waits until the notices on screen are exactly `expected`, and fails showing them otherwise.
  async expectNotices(expected) {
    let notices;
    try {
      await until(async () => {
        notices = await this.notices();
        return JSON.stringify(notices) === JSON.stringify(expected);
      }, { what: 'notices' });
    } catch {
      assert.deepEqual(notices, expected);
    }
  }

  storage(key) {
    return this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  tab(text) {
    return this.page.locator('.right-footer a', { hasText: text });
  }

  // The settings dialog's input for an entry title.
  configInput(title) {
    return this.page.locator('.modal .col-3', { has: this.page.locator('label', { hasText: title }) }).locator('input');
  }

  async openSettings() {
    await this.button('配置参数').click();
    await this.page.locator('.modal.show', { hasText: '修改配置参数' }).waitFor();
  }

  // Settings submitted with the dialog, as they reach storage.
  async submitSettings() {
    await this.openSettings();
    await this.page.locator('.modal.show button', { hasText: '提交' }).click();
    await this.page.locator('.modal.show').waitFor({ state: 'detached' });
  }
}
