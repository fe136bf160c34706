// The two display components, rendered by Vue in headless Chromium from the staged tree.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, recordConsole } from '../support/browser.mjs';
import { startTreeServer } from '../support/treeserver.mjs';
import { nestedList, UNPRINTABLE } from '../support/nesting.mjs';

// Mounts one component with the props that window.props holds, from the staged vue and qel modules.
const HARNESS = `<!doctype html>
<html><head><meta charset="utf-8">
<script src="/html/libs/mqtt.min.js"></script>
<script type="importmap">{"imports": {"vue": "/html/libs/vue.esm-browser.js"}}</script>
</head><body><div id="app"></div>
<script type="module">
import { createApp, h, reactive } from 'vue';
import { QelDescriptionCard, QelMessageCard, QelMessage, printValue } from '/html/zolk/qel.js';
window.QelMessage = QelMessage;
window.printValue = printValue;
window.mountCard = (name, props) => {
  document.getElementById('app').innerHTML = '';
  const host = document.createElement('div');
  document.getElementById('app').append(host);
  const state = reactive(props);
  const component = name === 'description' ? QelDescriptionCard : QelMessageCard;
  createApp({ render: () => h(component, state) }).mount(host);
  return true;
};
window.ready = true;
</script></body></html>`;

let server;
let browser;
let page;
let consoleLines;
before(async () => {
  server = await startTreeServer({ '/test/cards.html': HARNESS });
  browser = await launchBrowser();
  page = await browser.newPage();
  consoleLines = recordConsole(page);
  await page.goto(`${server.origin}/test/cards.html`);
  await page.waitForFunction(() => window.ready === true);
});
after(async () => {
  await browser.close();
  await server.close();
});

async function mountDescription(properties) {
  await page.evaluate((rows) => window.mountCard('description', { properties: rows }), properties);
  return page.evaluate(() => [...document.querySelectorAll('#app ul.description-list.mb-3 > li')].map((li) => ({
    structure: [...li.children].map((block) => `${block.className}:${[...block.children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`).join(',')}`),
    name: li.querySelector('.label > label.name').textContent,
    title: li.querySelector('.label > label.title').textContent,
    value: li.querySelector('.value').textContent,
    shown: li.querySelector('.value > span').textContent,
  })));
}

describe('the description card', () => {
  it('lists one item per row in order: key and title, then the value followed by its unit', async () => {
    const items = await mountDescription([
      { name: 'voltage', title: '电池电压', value: 12, unit: 'V' },
      { name: 'zolk.charge_limit', title: '充电限制', value: '', unit: '%' },
      { name: 'maxVoltageNo', title: '电池最大电压NO', value: 3, unit: '' },
      { name: 'unknownKey', value: 'x' },
    ]);
    assert.deepEqual(items.map(({ name, title, value }) => [name, title, value]), [
      ['voltage', '电池电压', '12V'], ['zolk.charge_limit', '充电限制', '--%'], ['maxVoltageNo', '电池最大电压NO', '3'],
      ['unknownKey', '', 'x'],
    ]);
    assert.deepEqual(items[0].structure, ['label:label.name,label.title', 'value:span.,span.']);
  });

  const values = [
    ['0', 0, '0'], ['false', false, 'false'], ['true', true, 'true'], ['the empty text', '', '--'],
    ['null', null, '--'], ['text', 'on', 'on'], ['a record', { a: 1, b: [2] }, '{\n  "a": 1,\n  "b": [\n    2\n  ]\n}'],
    ['a list', [1, 'x'], '[\n  1,\n  "x"\n]'], ['a number with a fraction', 3.25, '3.25'],
  ];
  for (const [what, value, shown] of values) {
    it(`shows ${what} as ${JSON.stringify(shown)}`, async () => {
      const [item] = await mountDescription([{ name: 'k', value }]);
      assert.equal(item.shown, shown);
    });
  }

  it('shows a marker for a value nested too deep to print, and goes on drawing the rows around it', async () => {
    const items = await page.evaluate((text) => {
      const deep = JSON.parse(text);
      window.mountCard('description', { properties: [
        { name: 'before', value: 1 }, { name: 'list', value: deep }, { name: 'record', value: { inner: deep } },
        { name: 'after', value: 'still here', unit: 'V' },
      ] });
      return [...document.querySelectorAll('#app li .value')].map((value) => value.textContent);
    }, nestedList());
    assert.deepEqual(items, ['1', UNPRINTABLE, UNPRINTABLE, 'still hereV']);
    assert.deepEqual(consoleLines.filter((line) => /Unhandled error|RangeError/.test(line)), []);
  });

  it('shows an absent value as --, and no items for no rows', async () => {
    assert.equal((await mountDescription([{ name: 'k' }]))[0].shown, '--');
    assert.deepEqual(await mountDescription([]), []);
    await page.evaluate(() => window.mountCard('description', {}));
    assert.equal(await page.locator('#app li').count(), 0);
  });

  it('shows device texts as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.hacked=1"><b>bold</b>';
    const [item] = await mountDescription([{ name: markup, title: markup, value: markup, unit: markup }]);
    assert.equal(item.name, markup);
    assert.equal(item.value, markup + markup);
    assert.equal(await page.locator('#app img, #app b').count(), 0);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
  });
});

describe('printing a device value', () => {
  // [what, the value as JSON text (or nothing), indent, the text shown]
  const cases = [
    ['a text', '"on <b>"', 0, 'on <b>'], ['a number', '3.25', 0, '3.25'], ['false', 'false', 0, 'false'],
    ['null', 'null', 0, ''], ['an absent value', undefined, 0, ''],
    ['a record, compact', '{"a":1,"b":[2]}', 0, '{"a":1,"b":[2]}'],
    ['a record, indented', '{"a":1,"b":[2]}', 2, '{\n  "a": 1,\n  "b": [\n    2\n  ]\n}'],
    ['a list nested too deep, indented', nestedList(), 2, UNPRINTABLE],
    ['a record holding such a list, indented', `{"x":${nestedList()}}`, 4, UNPRINTABLE],
  ];
  it('gives texts as they are, nothing for null, JSON for records and lists, a marker where it cannot', async () => {
    const shown = await page.evaluate((list) => list.map(([, text, indent]) =>
      window.printValue(text === null ? undefined : JSON.parse(text), indent)), cases.map(([w, t, i]) => [w, t ?? null, i]));
    assert.deepEqual(shown.map((text, index) => [cases[index][0], text]), cases.map(([what, , , text]) => [what, text]));
  });
});

describe('the message card', () => {
  const long = `{"type":"property","did":"1","data":{"text":"${'y'.repeat(80)}","tag":"<i>x</i>"}}`;
  async function mountMessage(text, time) {
    await page.evaluate(([body, ms]) => {
      const message = new window.QelMessage('$things/zolk/1/thing/<b>p</b>', body, ms === null ? undefined : new Date(ms));
      return window.mountCard('message', { message });
    }, [text, time]);
  }
  const card = () => page.locator('#app .navbar-item');
  const read = () => page.evaluate(() => {
    const root = document.querySelector('#app .navbar-item');
    return {
      first: root.firstElementChild.tagName.toLowerCase(),
      header: root.querySelector('header').textContent,
      main: root.querySelector('main').textContent,
      footer: root.querySelector('footer').textContent,
      markup: root.querySelectorAll('b, i').length,
    };
  });

  it('opens on a click, closes on 收起, and stays open on other clicks', async () => {
    await mountMessage(long, new Date(2024, 1, 1, 9, 5, 3).getTime());
    const closed = await read();
    assert.equal(closed.first, 'header');
    assert.equal(closed.header, '$things/zolk/1/thing/<b>p</b>');
    assert.equal(closed.main, long.substring(0, 64) + '...');
    assert.equal(closed.footer, '02-01 09:05:03');
    await card().click();
    const open = await read();
    assert.equal(open.header, '$things/zolk/1/thing/<b>p</b>收起');
    assert.equal(open.main, JSON.stringify(JSON.parse(long), null, 4));
    await page.locator('#app main').click();
    assert.equal((await read()).header.endsWith('收起'), true);
    await page.getByText('收起').click();
    assert.equal((await read()).main, long.substring(0, 64) + '...');
    await card().click();
    assert.equal((await read()).main, JSON.stringify(JSON.parse(long), null, 4));
    assert.equal((await read()).markup, 0);
  });

  it('has an empty footer for a message without a time', async () => {
    await mountMessage('plain <b>text</b>', null);
    const shown = await read();
    assert.equal(shown.footer, '');
    assert.equal(shown.main, 'plain <b>text</b>');
    assert.equal(shown.markup, 0);
  });

  it('draws no warning or error', () => {
    assert.deepEqual(consoleLines.filter((line) => /^(warning|error|pageerror):/.test(line)), []);
  });
});
