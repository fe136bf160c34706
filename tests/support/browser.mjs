// Debian's Chromium, headless, driven by playwright-core. Never a downloaded browser.
import { chromium } from 'playwright-core';

const ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launchBrowser(options = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS, ...options });
}

// Collects what a page writes to its console, so tests can assert on it (and on what never reaches it).
export function recordConsole(page) {
  const lines = [];
  page.on('console', (msg) => lines.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => lines.push(`pageerror: ${err.message}`));
  return lines;
}
