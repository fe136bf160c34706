// The ingest benchmark in the shell's own engine: the shell built with the page probe (zolk-probed), on a
// private Xvfb, opens its start URL on the fake default host, which serves the staged tree under /dist/ (a
// stand-in page takes the device manager page's place there). The benchmark's script runs in the page
// through the probe; the size is the web process's, and the JS heap comes from the engine's inspector once
// the run is over.
import { distRoutes } from '../../tests/support/fakehost.mjs';
import { freePort } from '../../tests/support/serve.mjs';
import { HTML_TYPE } from '../../tests/support/content-types.mjs';
import { until } from '../../tests/support/until.mjs';
import { startXvfb } from '../../tests/shell/xvfb.mjs';
import { makeHome } from '../../tests/shell/shell.mjs';
import { startProbedShell } from '../../tests/shell/page-probe.mjs';
import { processes, residentBytes } from '../../tests/support/procfs.mjs';
import { managerScript, standInPage } from './instrument.mjs';
import { connectInspector } from './webkit-inspector.mjs';

const START_PAGE = '/dist/zolk/index.html';
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The shell's web processes; the page's is the largest.
const webProcessesOf = (pid) => processes().filter((p) => p.ppid === pid && p.cmdline.includes('WebKitWebProcess'));

export async function startWebKitEngine(host) {
  Object.assign(host.routes, distRoutes());
  const managerPage = host.routes[START_PAGE];
  const xvfb = await startXvfb();
  return {
    name: 'WebKitGTK',
    rssName: 'web process',
    async open({ kind, ids, expected }) {
      host.routes[START_PAGE] = kind === 'manager' ? managerPage : { raw: standInPage(kind, expected, ''), type: HTML_TYPE };
      const home = makeHome();
      const inspectorPort = await freePort();
      let shell, page;
      try {
        ({ shell, page } = await startProbedShell(home, xvfb.display, { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` }));
      } catch (error) {
        home.remove();
        throw error;
      }
      const close = async () => {
        const left = webProcessesOf(shell.proc.pid);
        await shell.stop();
        await until(() => left.every(({ pid }) => residentBytes(pid) === 0), { what: 'the web processes to end', timeoutMs: 30000 });
        home.remove();
      };
      try {
        await until(() => page(`return location.pathname === '${START_PAGE}' && document.readyState === 'complete'`).catch(() => false),
          { what: 'the start page', timeoutMs: 60000 });
        if (kind === 'manager') await page(managerScript(expected, ids.length));
        await until(() => page('return !!globalThis.zolkIngest').catch(() => false), { what: 'the benchmark script', timeoutMs: 60000 });
        await page('await globalThis.zolkIngest.ready; return true;');
      } catch (error) {
        await close();
        throw error;
      }
      const [{ pid }] = webProcessesOf(shell.proc.pid).sort((a, b) => residentBytes(b.pid) - residentBytes(a.pid));
      // A connection of the engine's inspector for one use: connected only now that the run is over.
      const withInspector = async (use) => {
        const inspector = await connectInspector(inspectorPort);
        try {
          return await use(inspector);
        } finally {
          inspector.close();
        }
      };
      return {
        rss: () => residentBytes(pid),
        result: () => page('return await globalThis.zolkIngest.result;'),
        // The collector's heap as the engine counts it, before and after full collections, and then all of
        // the engine's memory categories; the collector sweeps on after a collection, so it collects twice
        // with pauses before reading.
        collect: () => withInspector(async (inspector) => {
          const heapBeforeGc = (await inspector.memory()).javascript;
          for (let i = 0; i < 2; i += 1) {
            await inspector.collect();
            await pause(1000);
          }
          const categories = await inspector.memory();
          return { heapBeforeGc, heap: categories.javascript, categories };
        }),
        classes: () => withInspector((inspector) => inspector.classes()),
        close,
      };
    },
    close: () => xvfb.close(),
  };
}
