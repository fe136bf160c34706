// The home page, the shared styling, the icon file and the device manager page's document as our own
// server serves them.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStack } from '../support/stack.mjs';
import { openPage } from '../support/page.mjs';
import { until } from '../support/until.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

describe('home page, shared styling and page document', () => {
  let stack;
  before(async () => { stack = await startStack(); });
  after(async () => { await stack?.close(); });

  it('shows the menu column with its two links away and the local device manager in a frame', async () => {
    const home = await openPage(stack, { path: '/html/', viewport: { width: 1280, height: 720 } });
    try {
      const { page } = home;
      assert.equal(await page.title(), 'Device - Home');
      const links = await page.locator('.app-sidebar a').evaluateAll((items) => items.map((a) => ({
        href: a.getAttribute('href'), title: a.title, classes: a.className, target: a.getAttribute('target'),
        icon: a.querySelector('i').className, text: a.textContent.trim(),
      })));
      assert.deepEqual(links, [
        { href: 'http://127.0.0.1/dist/zolk/?v=24.9.25', title: 'Z-olk 管理', classes: 'sidebar-item active', target: null, icon: 'bi bi-inbox-fill', text: '' },
        { href: 'https://127.0.0.1/dist/zolk/tty/?v=24.9.25', title: 'Z-olk 控制台', classes: 'sidebar-item', target: null, icon: 'bi bi-terminal-fill', text: '' },
      ]);
      const frame = page.locator('main.app-frame iframe');
      assert.equal(await frame.getAttribute('src'), './zolk/?v=24.9.25');
      assert.equal(await frame.getAttribute('allow'), 'serial');
      const framed = page.frame({ url: /\/html\/zolk\/\?v=24\.9\.25$/ });
      await until(async () => (await framed?.title()) === 'ZOLK Manager', { what: () => 'the framed device manager page' });

      const sizes = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const sidebar = document.querySelector('.app-sidebar');
        const item = document.querySelector('.sidebar-item');
        return {
          sidebar: box(sidebar).width,
          item: [box(item).width, box(item).height],
          icon: getComputedStyle(item.querySelector('i')).fontSize,
          active: getComputedStyle(item).color,
          scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        };
      });
      assert.deepEqual(sizes, { sidebar: 56, item: [56, 56], icon: '21px', active: 'rgb(255, 255, 255)', scroll: [1280, 720] });
      await page.locator('.sidebar-item').nth(1).hover();
      assert.equal(await page.locator('.sidebar-item').nth(1).evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(22, 47, 65)');
    } finally {
      await home.close();
    }
  });

  it('keeps the device manager\'s minimum width inside the frame of a narrow window', async () => {
    const home = await openPage(stack, { path: '/html/', viewport: { width: 800, height: 600 } });
    try {
      const framed = home.page.frame({ url: /\/html\/zolk\/\?v=24\.9\.25$/ });
      await until(async () => (await framed?.locator('.app-main').count()) === 1, { what: () => 'the framed page' });
      const inner = await framed.evaluate(() => [document.querySelector('.app-main').getBoundingClientRect().width, document.documentElement.scrollWidth > innerWidth]);
      assert.deepEqual(inner, [960, true]);
      assert.deepEqual(await home.page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]), [800, 600]);
    } finally {
      await home.close();
    }
  });

  it('declares the palette and the element rules of the shared stylesheet', async () => {
    const manager = await openPage(stack);
    try {
      const styles = await manager.page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const names = ['--text-color', '--text-disabled', '--text-emphasis', '--text-primary', '--text-secondary', '--text-tertiary',
          '--border-color', '--background-color', '--background-hover', '--background-primary', '--background-secondary', '--background-tertiary'];
        const body = getComputedStyle(document.body);
        return {
          palette: names.map((n) => root.getPropertyValue(n).trim()),
          rootFont: root.fontSize,
          body: [body.backgroundColor, body.color, body.margin, body.padding],
          headings: ['h1', 'h2', 'h3', 'h4', 'h5'].map((tag) => {
            const el = document.createElement(tag);
            document.body.append(el);
            const size = getComputedStyle(el).fontSize;
            el.remove();
            return size;
          }),
        };
      });
      assert.deepEqual(styles, {
        palette: ['#adb5cd', '#445061', '#fff', '#adb5cd', '#8a91a8', '#677d8f', '#344050', '#0b1727', '#162f41', '#0b1727', '#101b2b', '#162231'],
        rootFont: '14px',
        body: ['rgb(16, 27, 43)', 'rgb(173, 181, 205)', '0px', '0px'],
        headings: ['19.6px', '18.2px', '16.8px', '15.4px', '14.7px'],
      });
      // The text-input rule outweighs Bootstrap's form control: the settings dialog's inputs take it.
      const input = await manager.page.locator('#settings-dialog input[type=text]').first().evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.backgroundColor, s.borderTopColor, s.fontSize, s.borderTopLeftRadius, s.paddingLeft, s.paddingRight];
      });
      assert.deepEqual(input, ['rgb(11, 23, 39)', 'rgb(52, 64, 80)', '12.6px', '4.2px', '7px', '7px']);
      assert.equal(await manager.page.locator('link[rel~=icon]').count(), 0, 'no page shows the icon file');
    } finally {
      await manager.close();
    }
  });

  it('loads the device manager\'s files with the version query, and one instance of the device link', async () => {
    const manager = await openPage(stack);
    try {
      await manager.waitConnected();
      const head = await manager.page.evaluate(() => ({
        lang: document.documentElement.lang,
        title: document.title,
        styles: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
        scripts: [...document.querySelectorAll('script[src]')].map((s) => [s.getAttribute('src'), s.type]),
        importMap: JSON.parse(document.querySelector('script[type=importmap]').textContent),
        root: [app.className, app.dataset.bsTheme],
        loaded: performance.getEntriesByType('resource').map((r) => new URL(r.name).pathname + new URL(r.name).search)
          .filter((p) => p.startsWith('/html/zolk/')).sort(),
      }));
      assert.deepEqual(head.styles, ['../libs/bootstrap.min.css?v=24.9.25', '../libs/bootstrap-icons.min.css?v=24.9.25', '../style.css?v=24.9.25', './zolk.css?v=24.9.25']);
      assert.deepEqual(head.scripts, [['../libs/bootstrap.bundle.min.js', ''], ['../libs/mqtt.min.js', ''], ['./zolk.js?v=24.9.25', 'module']]);
      assert.deepEqual(head.importMap, { imports: { vue: '../libs/vue.esm-browser.js', './qel.js': './qel.js?v=24.9.25' } });
      assert.deepEqual([head.lang, head.title, head.root], ['zh-CN', 'ZOLK Manager', ['app', 'dark']]);
      assert.deepEqual(head.loaded, [
        '/html/zolk/config.js?v=24.9.25', '/html/zolk/qel-command-dialog.js', '/html/zolk/qel-config-dialog.js',
        '/html/zolk/qel-load-dialog.js', '/html/zolk/qel-message-list.js', '/html/zolk/qel-settings-dialog.js',
        '/html/zolk/qel-update-dialog.js', '/html/zolk/qel.js?v=24.9.25', '/html/zolk/zolk.css?v=24.9.25', '/html/zolk/zolk.js?v=24.9.25',
      ]);
    } finally {
      await manager.close();
    }
  });

  it('lays the property rows out two, three and four to a line by window width', async () => {
    const id = 'wide';
    stack.host.routes['/stream/device/list'] = { devices: [{ id, name: 'n', model: 'm', imei: '1', iccid: '2' }] };
    const widths = [[1300, 2], [1400, 3], [1700, 4]];
    try {
      for (const [width, perLine] of widths) {
        const manager = await openPage(stack, { viewport: { width, height: 800 } });
        try {
          await manager.select(id);
          const layout = await manager.page.evaluate(() => {
            const list = document.querySelector('.description-list');
            const item = list.querySelector('li');
            return [Math.round(list.getBoundingClientRect().width / item.getBoundingClientRect().width),
              document.querySelector('.left-navbar').getBoundingClientRect().width];
          });
          assert.deepEqual(layout, [perLine, 280], `at ${width}px`);
        } finally {
          await manager.close();
        }
      }
    } finally {
      stack.host.routes['/stream/device/list'] = { devices: [] };
    }
  });

  it('places the status panel 3rem from the top and 1rem from the right, 32rem wide', async () => {
    const manager = await openPage(stack, { viewport: { width: 1400, height: 800 } });
    try {
      await manager.page.locator('.app-header a', { hasText: '连接状态' }).click();
      const box = await manager.page.locator('.right-dialog').boundingBox();
      assert.deepEqual([box.y, 1400 - box.x - box.width, box.width], [42, 14, 448]);
    } finally {
      await manager.close();
    }
  });

  it('serves the icon file: 16, 32 and 48 pixels, 32-bit with alpha, as its script makes it', async () => {
    const response = await fetch(`${stack.server.origin}/html/favicon.ico`);
    const ico = Buffer.from(await response.arrayBuffer());
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 3]);
    for (const [index, size] of [16, 32, 48].entries()) {
      const entry = 6 + 16 * index;
      assert.deepEqual([ico[entry], ico[entry + 1], ico.readUInt16LE(entry + 6)], [size, size, 32]);
      const offset = ico.readUInt32LE(entry + 12);
      assert.equal(ico.readUInt16LE(offset + 14), 32, 'a 32-bit image');
      const pixels = ico.subarray(offset + 40, offset + 40 + size * size * 4);
      const alphas = new Set();
      let blue = 0;
      let dark = 0;
      for (let p = 0; p < pixels.length; p += 4) {
        alphas.add(pixels[p + 3]);
        if (pixels[p + 3] === 255 && pixels[p] > 180 && pixels[p + 2] < 100) blue++;
        if (pixels[p + 3] === 255 && pixels[p] < 60 && pixels[p + 1] < 60 && pixels[p + 2] < 60) dark++;
      }
      assert.ok(alphas.has(0) && alphas.has(255), `${size}px: a transparent ground around an opaque picture`);
      assert.ok(blue > dark && dark > 0, `${size}px: a blue cloud with a dark tick`);
    }
    const dir = mkdtempSync(join(tmpdir(), 'zolk-icon-'));
    try {
      execFileSync(process.execPath, [join(root, 'scripts/icons/make-favicon.mjs'), join(dir, 'favicon.ico')]);
      assert.ok(readFileSync(join(dir, 'favicon.ico')).equals(readFileSync(join(root, 'html/favicon.ico'))), 'the committed file is the script\'s output');
      assert.ok(ico.equals(readFileSync(join(root, 'html/favicon.ico'))), 'served as committed');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
