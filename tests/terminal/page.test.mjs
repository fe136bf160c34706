// The terminal page's document, labels and layout, its icon, and the fit add-on against xterm.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { treeFile } from '../support/tree.mjs';
import { startSuite, openTerminal } from './terminal.mjs';
import { until } from '../support/until.mjs';
import { readPng } from '../support/png.mjs';

let suite;
before(async () => { suite = await startSuite(); });
after(() => suite.close());

test('the document loads its styles, icon, scripts and entry module in order', async () => {
  const t = await openTerminal(suite);
  try {
    const head = await t.page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      charset: document.characterSet,
      metas: Object.fromEntries(Array.from(document.querySelectorAll('meta[name]'), (m) => [m.name, m.content])),
      styles: Array.from(document.querySelectorAll('link[rel=stylesheet]'), (l) => l.getAttribute('href')),
      icon: [document.querySelector('link[rel=icon]').getAttribute('href'), document.querySelector('link[rel=icon]').type],
      scripts: Array.from(document.querySelectorAll('script[src]'), (s) => s.getAttribute('src')),
      importMap: JSON.parse(document.querySelector('script[type=importmap]').textContent),
      root: [document.querySelector('#app').className, document.querySelector('#app').dataset.bsTheme],
    }));
    assert.deepEqual(head, {
      lang: 'zh-CN',
      title: 'Device Terminal',
      charset: 'UTF-8',
      metas: { 'format-detection': 'telephone=no', 'theme-color': '#0b1727', viewport: 'width=device-width, initial-scale=1' },
      styles: ['../libs/bootstrap.min.css', '../libs/bootstrap-icons.min.css', '../libs/xterm.css',
        '../style.css?v=24.9.25', './tty.css?v=24.9.25'],
      icon: ['./favicon.png', 'image/png'],
      scripts: ['../libs/bootstrap.bundle.min.js', '../libs/xterm.js'],
      importMap: { imports: { vue: '../libs/vue.esm-browser.js' } },
      root: ['app', 'dark'],
    });
    const loaded = await t.page.evaluate(() => performance.getEntriesByType('resource').map((r) => new URL(r.name).pathname + new URL(r.name).search));
    assert.ok(loaded.includes('/html/tty/tty.js?v=24.9.25'), loaded.join(' '));
    assert.ok(loaded.includes('/html/tty/config.js?v=24.9.25'), loaded.join(' '));
    assert.ok(loaded.includes('/html/libs/xterm-addon-fit.js'), loaded.join(' '));
    assert.deepEqual(t.consoleLines.filter((l) => /^(error|warning|pageerror)/.test(l)), []);
  } finally {
    await t.close();
  }
});

test('the terminal column and the side panel carry their labels, icons and state', async () => {
  const t = await openTerminal(suite);
  try {
    const labels = await t.page.evaluate(() => {
      const buttons = (selector) => Array.from(document.querySelectorAll(selector),
        (b) => [b.textContent.trim(), b.querySelector('.bi').className, b.type, b.className]);
      return {
        title: document.querySelector('.terminal-warp header h3.left-title').textContent,
        console: buttons('.terminal-warp header .right-actions button'),
        panel: document.querySelector('.right-sidebar .right-header h3').textContent,
        tools: buttons('.right-sidebar .right-toolbar button'),
        tabs: Array.from(document.querySelectorAll('.right-footer a'), (a) => [a.textContent, a.classList.contains('active')]),
        container: [document.querySelector('#terminal').className, !!document.querySelector('#terminal .xterm')],
      };
    });
    assert.deepEqual(labels, {
      title: '控制终端',
      console: [
        ['选择', 'bi bi-list', 'button', 'btn btn-default'],
        ['打开', 'bi bi-terminal', 'button', 'btn btn-default'],
        ['关闭', 'bi bi-trash', 'button', 'btn btn-default'],
        ['清屏', 'bi bi-x-circle', 'button', 'btn btn-default'],
      ],
      panel: '调试面板',
      tools: [
        ['配置参数', 'bi bi-gear', 'button', 'btn btn-default'],
        ['同步时间', 'bi bi-alarm', 'button', 'btn btn-default'],
        ['重启设备', 'bi bi-bootstrap-reboot', 'button', 'btn btn-default'],
      ],
      tabs: [['常用命令', true], ['开关量', false], ['自定义命令', false]],
      container: ['terminal-block', true],
    });
    assert.equal(await t.status(), '串口-- init');
  } finally {
    await t.close();
  }
});

test('the preset tab lists every group with its commands as tooltips; the tab bar switches tabs', async () => {
  const t = await openTerminal(suite);
  try {
    const groups = await t.page.evaluate(() => Array.from(document.querySelectorAll('.right-body section'), (s) => ({
      title: s.querySelector('header.group-header').textContent,
      entries: Array.from(s.querySelectorAll('a.m-1'), (a) => `${a.textContent}|${a.title}`),
    })));
    assert.deepEqual(groups.map((g) => g.title), ['状态查询', 'Zolk 命令', '网络调试', 'BMS模拟器', '固件升级', '系统命令']);
    assert.deepEqual(groups.map((g) => g.entries.length), [13, 7, 4, 3, 4, 5]);
    assert.deepEqual(groups[0].entries.slice(0, 2), ['设备状态|device status', '系统时间|date']);
    assert.deepEqual(groups[2].entries.slice(1), ['启用调试|modem debug on', '关闭调试|modem debug off', '连接状态|modem send AT+QISTATE?']);
    assert.match(groups[2].entries[0], /^网络测试\|ping [a-z0-9.-]+\.[a-z]+$/);
    assert.equal(groups[5].entries.at(-1), '互斥量列表|list mutex');

    await t.tab('开关量').click();
    assert.deepEqual(await t.page.locator('.right-body').evaluate((b) => b.innerText.trim()), '开关量');
    assert.deepEqual(await t.page.locator('.right-footer a.active').allInnerTexts(), ['开关量']);

    await t.tab('自定义命令').click();
    const custom = t.page.locator('.right-body section');
    assert.equal(await custom.locator('h6').innerText(), '自定义命令');
    assert.equal((await custom.locator('button').innerText()).trim(), '编辑');
    assert.equal(await custom.locator('a').count(), 0);
  } finally {
    await t.close();
  }
});

test('the side panel fills the window height exactly and the terminal column takes the rest', async () => {
  const t = await openTerminal(suite, { viewport: { width: 1400, height: 800 } });
  try {
    const layout = await t.page.evaluate(() => {
      const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const parts = ['.right-header', '.right-toolbar', '.right-body', '.right-footer'].map((s) => box(`.right-sidebar ${s}`));
      return {
        rem,
        warp: box('.terminal-warp').width,
        sidebar: box('.right-sidebar').width,
        stack: parts.reduce((sum, r) => sum + r.height, 0),
        bottom: parts.at(-1).bottom,
        terminalTop: box('#terminal').top,
        terminalHeight: box('#terminal').height,
        warpColour: getComputedStyle(document.querySelector('.terminal-warp')).backgroundColor,
        padding: getComputedStyle(document.querySelector('#terminal .terminal')).paddingLeft,
      };
    });
    assert.equal(layout.warp, 1400 - 22 * layout.rem);
    assert.equal(layout.sidebar, 22 * layout.rem);
    assert.equal(layout.stack, 800);
    assert.equal(layout.bottom, 800);
    assert.equal(layout.terminalTop, 3 * layout.rem);
    assert.equal(layout.terminalHeight, 800 - 3 * layout.rem);
    assert.equal(layout.warpColour, 'rgb(0, 0, 0)');
    assert.equal(layout.padding, `${layout.rem}px`);
  } finally {
    await t.close();
  }
});

test('the icon is a 192 px red rounded square with a prompt cut out of it', () => {
  const png = readPng(readFileSync(treeFile('html/tty/favicon.png')));
  assert.deepEqual([png.width, png.height, png.colourType], [192, 192, 6]);
  assert.equal(png.pixel(0, 0)[3], 0, 'transparent ground');
  assert.equal(png.pixel(10, 10)[3], 0, 'curved corner');
  assert.deepEqual(png.pixel(96, 20), [216, 30, 6, 255]);
  assert.deepEqual(png.pixel(170, 170), [216, 30, 6, 255]);
  assert.equal(png.pixel(94, 96)[3], 0, 'tip of the chevron');
  assert.equal(png.pixel(126, 130)[3], 0, 'underscore');
});

test('the fit add-on proposes whole cells of the container and fits only on a change', async () => {
  const t = await openTerminal(suite);
  try {
    const result = await t.page.evaluate(async () => {
      const { FitAddon, MINIMUM_COLS, MINIMUM_ROWS } = await import('/html/libs/xterm-addon-fit.js');
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;left:0;top:0;width:403px;height:211px;padding:7px';
      document.body.append(host);
      const term = new Terminal();
      const addon = new FitAddon();
      const unopened = addon.proposeDimensions();
      term.loadAddon(addon);
      const beforeOpen = addon.proposeDimensions();
      term.open(host);
      term.element.style.padding = '3px 5px';
      const cell = term._core._renderService._charSizeService;
      const scrollBar = term._core.viewport.scrollBarWidth;
      const proposal = addon.proposeDimensions();
      let clears = 0;
      const clear = term._core._renderService.clear.bind(term._core._renderService);
      term._core._renderService.clear = () => { clears++; clear(); };
      addon.fit();
      const fitted = [term.cols, term.rows, clears];
      addon.fit();
      const again = clears;
      host.style.width = '1px';
      host.style.height = '1px';
      const tiny = addon.proposeDimensions();
      host.remove();
      const detached = addon.proposeDimensions();
      addon.dispose();
      return { unopened, beforeOpen, cell: [cell.width, cell.height], scrollBar, proposal, fitted, again, tiny, detached,
        minimum: [MINIMUM_COLS, MINIMUM_ROWS] };
    });
    assert.equal(result.unopened, undefined);
    assert.equal(result.beforeOpen, undefined);
    assert.deepEqual(result.minimum, [2, 1]);
    const [cellWidth, cellHeight] = result.cell;
    const width = 403 - 10 - result.scrollBar;
    const height = 211 - 6;
    assert.equal(result.proposal.cols, Math.floor(width / cellWidth));
    assert.equal(result.proposal.rows, Math.floor(height / cellHeight));
    assert.deepEqual(result.fitted, [result.proposal.cols, result.proposal.rows, 1]);
    assert.equal(result.again, 1, 'a fit to the same size clears nothing');
    assert.deepEqual(result.tiny, { cols: 2, rows: 1 });
    assert.equal(result.detached, undefined);
  } finally {
    await t.close();
  }
});

test('a burst of resize events gives one fit, and the terminal ends up the size of its container', async () => {
  const t = await openTerminal(suite);
  try {
    await t.page.evaluate(async () => {
      const { FitAddon } = await import('/html/libs/xterm-addon-fit.js');
      window.fits = 0;
      const fit = FitAddon.prototype.fit;
      FitAddon.prototype.fit = function counted() { window.fits++; return fit.call(this); };
    });
    await t.page.setViewportSize({ width: 1000, height: 500 });
    await until(() => t.page.evaluate(() => window.fits >= 1), { what: 'a fit after the window shrank' });
    const fitted = await until(() => t.page.evaluate(() => {
      const screen = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();
      const box = document.querySelector('#terminal').getBoundingClientRect();
      return screen.right <= box.right && screen.bottom <= box.bottom && box.right - screen.right < 40;
    }), { what: 'terminal fitted to its container' });
    assert.ok(fitted);

    await new Promise((r) => setTimeout(r, 400));
    await t.page.evaluate(() => {
      window.fits = 0;
      for (let i = 0; i < 10; i++) window.dispatchEvent(new Event('resize'));
    });
    await until(() => t.page.evaluate(() => window.fits >= 1), { what: 'a fit after the burst' });
    await new Promise((r) => setTimeout(r, 400));
    assert.equal(await t.page.evaluate(() => window.fits), 1);
  } finally {
    await t.close();
  }
});
