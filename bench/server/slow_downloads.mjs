// An honest download beside the hostile mix, one at a time: a GET of /html/libs/vue.esm-browser.js with
// Connection: close from a peer of zolk-held-peers that reads through a 16 KB receive window at 20 KB/s,
// and once it has ended the next. `seen()` counts the downloads that came whole and those cut (with the
// bytes each had then), and the bytes of the one under way.
import { heldPeers } from '../../tests/support/held-peers.mjs';
import { parseAnswers } from '../../tests/support/raw-http.mjs';

const KB = 1024;
const REQUEST = 'GET /html/libs/vue.esm-browser.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n';
const EVERY_MS = 1000;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function slowDownloads(port) {
  const counts = { whole: 0, cut: 0, 'cut at': [], 'under way': 0, 'could not start': 0 };
  let stopped = false;
  let download;

  async function one() {
    try {
      download = await heldPeers(port, 1, REQUEST, { receiveBuffer: 16 * KB, readRate: 20 * KB, keepReceived: true });
    } catch {
      counts['could not start']++;
      return;
    }
    while (!stopped) {
      // A process that has ended answers no report.
      const report = await Promise.race([download.report(), pause(2 * EVERY_MS)]);
      if (!report) break;
      counts['under way'] = report.received[0];
      if (report.open === 0) {
        const whole = parseAnswers(download.received(0), []).answers.length === 1;
        if (whole) {
          counts.whole++;
        } else {
          counts.cut++;
          counts['cut at'].push(report.received[0]);
        }
        counts['under way'] = 0;
        break;
      }
      await pause(EVERY_MS);
    }
    await download.close();
  }

  (async () => {
    while (!stopped) {
      await one();
      await pause(EVERY_MS);
    }
  })();
  return {
    seen: () => ({ ...counts, 'cut at': counts['cut at'].join(' ') }),
    stop: () => {
      stopped = true;
      return download?.close();
    },
  };
}
