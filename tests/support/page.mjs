// The device manager page in a fresh browser context, with helpers that act as the operator does.
import { recordConsole } from './browser.mjs';
import { until } from './until.mjs';

// Opens `path` of our server in a new context (its own local and session storage). `storage` entries are
// put into local storage before the page's scripts run. `confirm` answers the confirmation boxes
// (true: accept, false: decline); the questions asked are kept in `dialogs`.
export async function openPage(stack, { path = '/html/zolk/', storage, viewport = { width: 1400, height: 900 }, confirm = true } = {}) {
  const context = await stack.browser.newContext({ viewport });
  if (storage) {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem('test.storage.seeded')) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem('test.storage.seeded', '1');
    }, storage);
  }
  const page = await context.newPage();
  const consoleLines = recordConsole(page);
  const dialogs = [];
  const answers = { confirm };
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message() });
    if (answers.confirm) await dialog.accept();
    else await dialog.dismiss();
  });
  await page.goto(stack.server.origin + path);

  const manager = {
    page,
    context,
    console: consoleLines,
    dialogs,
    answers,
    // The device link's connection status, read from the page's own module instance.
    clientStatus: () => page.evaluate(() => import('./qel.js').then((m) => m.$context.client.getClientStatus())),
    waitConnected: (what = 'the page to connect') =>
      until(async () => (await manager.clientStatus()).state === 'connected', { timeoutMs: 30000, what: () => what }),
    // Ids in the device list, in order.
    listedIds: () => page.locator('.left-navbar .navbar-item .title span').allTextContents(),
    entry: (id) => page.locator('.left-navbar .navbar-item').filter({ has: page.locator('.title span', { hasText: new RegExp(`^${escapeRegExp(id)}$`) }) }),
    waitListed: (id) => manager.entry(id).waitFor(),
    async select(id) {
      await manager.entry(id).click();
      await page.locator('.device-details-title h4').filter({ hasText: new RegExp(`^${escapeRegExp(id)}$`) }).waitFor();
    },
    tab: (text) => page.locator('.device-details-tabs a', { hasText: new RegExp(`^${text}$`) }).click(),
    // A button or link of the tab body or header by its exact text.
    button: (text) => page.locator('.navbar-body .actions a', { hasText: new RegExp(`^\\s*${escapeRegExp(text)}$`) }),
    async menu(text) {
      await page.locator('.device-details-title .dropdown-toggle').click();
      await page.locator('.dropdown-menu .dropdown-item', { hasText: text }).click();
    },
    // Property rows of the description cards under the card title `title` (or of the whole tab body).
    async rows(title) {
      const scope = title
        ? page.locator('.description-title', { hasText: new RegExp(`^${escapeRegExp(title)}$`) }).locator('xpath=following-sibling::*[1]')
        : page.locator('.navbar-body .description-list').first();
      return scope.locator('li').evaluateAll((items) => items.map((li) => ({
        name: li.querySelector('.name')?.textContent,
        title: li.querySelector('.title')?.textContent,
        value: li.querySelector('.value')?.textContent,
      })));
    },
    close: () => context.close(),
  };
  return manager;
}

export const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
