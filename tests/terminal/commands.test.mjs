// Preset and custom commands: what a click sends, and how the custom list is read, edited and saved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openTerminal } from './terminal.mjs';
import { until } from '../support/until.mjs';

const ADAPTER = { usbVendorId: 0x10c, usbProductId: 0x43 };

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

const customLinks = (t) => t.page.evaluate(() => Array.from(document.querySelectorAll('.right-body section > div a'),
  (a) => [a.textContent, a.hasAttribute('title')]));

async function openCustomTab(t) {
  await t.tab('自定义命令').click();
  await t.page.locator('.right-body h6', { hasText: '自定义命令' }).waitFor();
}

async function editCommands(t) {
  await t.page.locator('.right-body button', { hasText: '编辑' }).click();
  await t.page.locator('.modal.show', { hasText: '保存' }).waitFor();
  return t.page.locator('.modal.show textarea');
}

test('a preset link sends its command and logs it; with no port open a click changes nothing', async () => {
  const t = await openTerminal(suite);
  try {
    await t.page.locator('.right-body a', { hasText: '设备状态' }).click();
    await t.page.locator('.right-body a[title="modem send AT+QISTATE?"]').click();
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(t.consoleLines.filter((l) => l.startsWith('log:')), []);
    assert.deepEqual(await t.notices(), []);

    const id = await t.plug(ADAPTER, { echo: false, prompt: '' });
    await t.openWithChooser(id);
    await t.page.locator('.right-body a', { hasText: '设备状态' }).click();
    await t.page.locator('.right-body a[title="modem send AT+QISTATE?"]').click();
    await t.page.locator('.right-body a', { hasText: '网络测试' }).click();
    const ping = await t.page.locator('.right-body a', { hasText: '网络测试' }).getAttribute('title');
    assert.deepEqual(await t.writes(id, 3), ['device status\r', 'modem send AT+QISTATE?\r', `${ping}\r`]);
    assert.deepEqual(t.consoleLines.filter((l) => l.startsWith('log: send:')),
      ['log: send: device status', 'log: send: modem send AT+QISTATE?', `log: send: ${ping}`]);
  } finally {
    await t.close();
  }
});

const STORED_LISTS = [
  ['absent', undefined, []],
  ['empty', '', []],
  ['blank lines', ' \n\t\n\r\n  ', []],
  ['blanks around a command', '  ps  ', ['ps']],
  ['inner blanks kept, CR before LF dropped, duplicates kept', 'modem send AT\r\n\r\nps\r\nps', ['modem send AT', 'ps', 'ps']],
];

test('the stored custom text gives the custom list: trimmed lines, empty ones dropped', async () => {
  for (const [name, text, expected] of STORED_LISTS) {
    const t = await openTerminal(suite, text === undefined ? {} : { storage: { 'tty.commands': text } });
    try {
      await openCustomTab(t);
      assert.deepEqual(await customLinks(t), expected.map((c) => [c, false]), name);
      if (text !== undefined) {
        const area = await editCommands(t);
        assert.equal(await area.inputValue(), text.replace(/\r\n?/g, '\n'), `${name}: the text area holds the stored text`);
      }
    } finally {
      await t.close();
    }
  }
});

test('a custom link sends its trimmed command', async () => {
  const t = await openTerminal(suite, { storage: { 'tty.commands': '  fs ll /data \n' } });
  try {
    const id = await t.plug(ADAPTER, { echo: false, prompt: '' });
    await t.openWithChooser(id);
    await openCustomTab(t);
    await t.page.locator('.right-body section > div a', { hasText: 'fs ll /data' }).click();
    assert.deepEqual(await t.writes(id, 1), ['fs ll /data\r']);
  } finally {
    await t.close();
  }
});

test('typing changes the list at once; closing without saving keeps it until a reload', async () => {
  const t = await openTerminal(suite, { storage: { 'tty.commands': 'ps' } });
  try {
    await openCustomTab(t);
    const area = await editCommands(t);
    await area.fill('ps\nfree');
    await until(async () => (await customLinks(t)).length === 2, { what: 'list follows the typing' });
    await area.press('End');
    await area.type('\ndate');
    assert.deepEqual(await customLinks(t), [['ps', false], ['free', false], ['date', false]]);
    await t.page.locator('.modal.show button', { hasText: '关闭' }).click();
    await t.page.locator('.modal.show').waitFor({ state: 'detached' });
    assert.deepEqual((await customLinks(t)).map(([c]) => c), ['ps', 'free', 'date']);
    assert.equal(await t.storage('tty.commands'), 'ps');
    await t.page.reload();
    await openCustomTab(t);
    assert.deepEqual(await customLinks(t), [['ps', false]]);
  } finally {
    await t.close();
  }
});

test('保存 stores the text unchanged, blank lines included', async () => {
  const t = await openTerminal(suite);
  try {
    await openCustomTab(t);
    const area = await editCommands(t);
    await area.fill(' ps \n\nzolk status\n');
    await t.page.locator('.modal.show button', { hasText: '保存' }).click();
    await t.page.locator('.modal.show').waitFor({ state: 'detached' });
    assert.equal(await t.storage('tty.commands'), ' ps \n\nzolk status\n');
    await t.page.reload();
    await openCustomTab(t);
    assert.deepEqual((await customLinks(t)).map(([c]) => c), ['ps', 'zolk status']);
  } finally {
    await t.close();
  }
});

test('saving an untouched dialog with nothing stored stores the empty text: no command after a reload', async () => {
  const t = await openTerminal(suite);
  try {
    await openCustomTab(t);
    await editCommands(t);
    await t.page.locator('.modal.show button', { hasText: '保存' }).click();
    await t.page.locator('.modal.show').waitFor({ state: 'detached' });
    assert.equal(await t.storage('tty.commands'), '');
    await t.page.reload();
    await openCustomTab(t);
    assert.deepEqual(await customLinks(t), []);
  } finally {
    await t.close();
  }
});
