// The ingest benchmark in Debian's headless Chromium, with no debugger attached (a DevTools connection would
// be sent every console line the device link writes). The device manager page runs as it does in the
// product: inside a frame of a same-origin harness page, which puts the benchmark's script into the frame.
// The page posts its figures back to the harness server; its JS heap is read in the page itself.
import { startTreeServer } from '../../tests/support/treeserver.mjs';
import { HTML_TYPE } from '../../tests/support/content-types.mjs';
import { pagePosts } from '../page-posts.mjs';
import { startChromium } from '../chromium.mjs';
import { managerScript, standInPage } from './instrument.mjs';

// Posts the page's figures. The heap is read once the harness has read the process's settled size (the
// page waits for /bench/collect), after full collections: the collector sweeps on after a collection and the
// heap counts unswept pages whole, so it collects twice with pauses before reading.
const ADAPTER = `
const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body) });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
globalThis.zolkIngest.ready.then(() => post('/bench/ready', {}));
globalThis.zolkIngest.result.then(async (figures) => {
  await post('/bench/result', figures);
  await fetch('/bench/collect');
  const heapBeforeGc = performance.memory.usedJSHeapSize;
  for (let i = 0; i < 2; i += 1) {
    globalThis.gc?.();
    await pause(1000);
  }
  post('/bench/heap', { heapBeforeGc, heap: performance.memory.usedJSHeapSize });
});
`;

// The harness page: the device manager page in a frame; once the frame has loaded, the benchmark's script
// goes into it as a module.
const harnessPage = (script) => `<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0}iframe{border:0;width:1400px;height:900px}</style></head>
<body><iframe src="/html/zolk/index.html?v=24.9.25"></iframe><script>
const frame = document.querySelector('iframe');
frame.addEventListener('load', () => {
  const doc = frame.contentDocument;
  const script = doc.createElement('script');
  script.type = 'module';
  script.textContent = ${JSON.stringify(script)};
  doc.body.append(script);
});
</script></body></html>`;

export async function startChromiumEngine() {
  const posts = pagePosts(['ready', 'result', 'heap']);
  let page = '';
  let releaseCollect = () => {};
  const server = await startTreeServer({
    // The harness page of the device manager, or a stand-in page beside the device manager page.
    '/bench/manager.html': (req, res) => res.writeHead(200, { 'Content-Type': HTML_TYPE }).end(page),
    '/html/zolk/bench.html': (req, res) => res.writeHead(200, { 'Content-Type': HTML_TYPE }).end(page),
    '/bench/collect': (req, res) => { releaseCollect = () => res.writeHead(204).end(); },
    ...posts.routes,
  });
  return {
    name: 'Chromium',
    rssName: 'tab renderer',
    async open({ kind, ids, expected }) {
      page = kind === 'manager' ? harnessPage(`${managerScript(expected, ids.length)}\n${ADAPTER}`) : standInPage(kind, expected, ADAPTER);
      const { ready, result, heap } = posts.expect();
      const browser = startChromium(`${server.origin}${kind === 'manager' ? '/bench/manager.html' : '/html/zolk/bench.html'}`,
        ['--enable-precise-memory-info', '--js-flags=--expose-gc', '--window-size=1400,900']);
      try {
        await ready;
      } catch (error) {
        await browser.close();
        throw error;
      }
      return {
        rss: () => browser.rendererRss(),
        result: () => result,
        collect() {
          releaseCollect();
          return heap;
        },
        close: () => browser.close(),
      };
    },
    close: () => server.close(),
  };
}
