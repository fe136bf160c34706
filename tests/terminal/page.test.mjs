// The terminal page's document, labels and layout, the glyphs as drawn, its icon, and the fit add-on
// against xterm.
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

// What the device prints, spaced so that each glyph's cell has blank cells beside, above and below it:
// printable ASCII, accented capitals (ink above the cap height) and the Chinese of the notices.
const ASCII = Array.from({ length: 0x7e - 0x20 }, (_, i) => String.fromCharCode(0x21 + i));
const GLYPH_LINES = [ASCII.slice(0, 47), ASCII.slice(47), ['É', 'Å', 'Ç', 'Ö', 'ñ', 'ü', '串', '口', '已']]
  .map((glyphs) => glyphs.join(' '));
const INK = 64; // a pixel is ink when one channel passes a quarter of the white text on black

// The rows [top, bottom] of the ink of a screenshot between x = left and right, or null for none.
function inkRows(png, { left, right, top, bottom }) {
  let first = null, last = null;
  for (let y = Math.max(0, Math.floor(top)); y < Math.min(png.height, Math.ceil(bottom)); y++) {
    for (let x = Math.max(0, Math.floor(left)); x < Math.min(png.width, Math.ceil(right)); x++) {
      if (Math.max(...png.pixel(x, y).slice(0, 3)) > INK) { first ??= y; last = y; }
    }
  }
  return first === null ? null : [first, last];
}

// A pixel beyond each side of a cell, where its glyph's edge may fall, from `top` to `bottom`.
const around = (cell, top, bottom) => ({ left: cell.left - 1, right: cell.right + 1, top, bottom });

// The emulator's rows are as tall as its font's line box and clip whatever ink reaches past it.

test('every glyph the device prints is drawn whole inside its row, as it is drawn without a clip', async () => {
  const t = await openTerminal(suite);
  try {
    await t.plug({}, { echo: false, prompt: '' });
    await t.openWithChooser(0);
    const config = 'device.hardware_version=HW-2.1';
    await t.emit(0, `\r\n${config}\r\n\r\n${GLYPH_LINES.join('\r\n\r\n')}\r\n\r\n`);
    await until(async () => (await t.screen()).includes(GLYPH_LINES.at(-1)), { what: 'the glyphs on screen' });
    // Each character's cell and row in the emulator, and the same lines in the emulator's font in a box
    // that clips nothing, laid over the empty lower part of the terminal.
    const drawn = await t.page.evaluate(({ lines, config }) => {
      const characters = (element) => {
        const cells = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const { left, right, top, bottom } = range.getBoundingClientRect();
            cells.push({ text: node.data[i], left, right, top, bottom });
          }
        }
        return cells;
      };
      const rows = Array.from(document.querySelectorAll('#terminal .xterm-rows > div'));
      const rowOf = (line) => rows.find((row) => row.textContent.replace(/\u00a0/g, ' ').trimEnd() === line);
      const box = (row) => { const { left, right, top, bottom } = row.getBoundingClientRect(); return { left, right, top, bottom }; };
      const style = getComputedStyle(rowOf(lines[0]).querySelector('span'));
      const plain = document.createElement('div');
      plain.style.cssText = `position: fixed; left: 40px; bottom: 20px; padding: 20px; white-space: pre;
        line-height: normal; color: #fff; background: #000; font: ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      plain.textContent = lines.join('\n\n');
      document.body.append(plain);
      return {
        config: { row: box(rowOf(config)), cells: characters(rowOf(config)) },
        lines: lines.map((line) => ({ row: box(rowOf(line)), cells: characters(rowOf(line)).filter((c) => c.text.trim()) })),
        plain: characters(plain).filter((c) => c.text.trim()),
      };
    }, { lines: GLYPH_LINES, config });
    const png = readPng(await t.page.screenshot());

    // The underscore of a configuration line has ink where a blank cell of its row has none. Both are
    // read a pixel inside their cells, clear of the neighbours' edges.
    const { row, cells } = drawn.config;
    const underscore = cells.find((c) => c.text === '_');
    const width = underscore.right - underscore.left;
    const inner = (left) => ({ left: left + 1, right: left + width - 1, top: row.top, bottom: row.bottom });
    assert.ok(inkRows(png, inner(underscore.left)), 'the underscore is drawn');
    assert.equal(inkRows(png, inner(cells.at(-1).right + width)), null, 'a blank cell is blank');

    // Every glyph: its ink lies inside its row, and is as tall as the same glyph drawn without a clip
    // (a clip takes the ink past the row away). The blank rows above and below are searched too.
    const plain = [...drawn.plain];
    const wrong = [];
    for (const line of drawn.lines) {
      const height = line.row.bottom - line.row.top;
      for (const cell of line.cells) {
        const reference = plain.shift();
        assert.equal(reference.text, cell.text);
        const ink = inkRows(png, around(cell, line.row.top - height, line.row.bottom + height));
        const whole = inkRows(png, around(reference, reference.top - height, reference.bottom + height));
        const inside = ink && ink[0] >= line.row.top && ink[1] < line.row.bottom;
        if (!inside || ink[1] - ink[0] !== whole[1] - whole[0]) {
          wrong.push(`${cell.text}: ink rows ${ink && ink.map((y) => y - line.row.top)} of a ${height} px row, ` +
            `${whole[1] - whole[0] + 1} px tall unclipped`);
        }
      }
    }
    assert.deepEqual(wrong, []);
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
