// Loads the staged device link into Node the way the page has it: MQTT.js as the global `mqtt`, and small
// stand-ins for the page's session storage and location. Each load is a fresh module instance with its own
// shared context.
import mqtt from 'mqtt';
import { pathToFileURL } from 'node:url';
import { treeFile } from '../support/tree.mjs';

// Session storage in memory; with a quota it refuses writes as a full browser store does.
export class MemoryStorage {
  constructor({ quota = Infinity } = {}) {
    this.quota = quota;
    this.items = new Map();
  }
  get length() { return this.items.size; }
  key(index) { return [...this.items.keys()][index] ?? null; }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) {
    const text = String(value);
    if (text.length > this.quota) {
      const error = new Error(`Setting the value of '${key}' exceeded the quota.`);
      error.name = 'QuotaExceededError';
      throw error;
    }
    this.items.set(key, text);
  }
  removeItem(key) { this.items.delete(key); }
  clear() { this.items.clear(); }
}

// The page's role towards the client: its own device list, searched in order, new devices appended. Ids
// compare as the page compares them: texts by equality, a number with the text that reads as it.
export class PageStandIn {
  constructor() {
    this.devices = [];
    this.newDevices = [];
  }
  getDevice(did) {
    return this.devices.find((device) => PageStandIn.sameId(device.id, did));
  }
  static sameId(id, did) {
    if (typeof did === 'number') return Number(id) === did;
    return did !== undefined && did !== null && id === did;
  }
  onNewDevice(device) {
    this.newDevices.push(device);
    this.devices.push(device);
  }
}

let instances = 0;

export async function loadQel({ protocol = 'http:', storage = new MemoryStorage(), library = mqtt } = {}) {
  globalThis.mqtt = library;
  globalThis.sessionStorage = storage;
  globalThis.location = { protocol, href: `${protocol}//127.0.0.1:8000/html/zolk/index.html` };
  instances += 1;
  return import(`${pathToFileURL(treeFile('html/zolk/qel.js')).href}?instance=${instances}`);
}

// A fresh module whose client reports to a stand-in page, with the console captured: where most tests of
// the client start.
export async function loadQelWithPage(options) {
  const qel = await loadQel(options);
  const client = qel.$context.client;
  const page = new PageStandIn();
  client.main = page;
  return { qel, client, page, output: captureConsole() };
}

// Collects what the module writes to the console instead of printing it (payloads can be megabytes).
export function captureConsole() {
  const saved = { log: console.log, error: console.error, warn: console.warn };
  const lines = { log: [], error: [], warn: [] };
  for (const level of Object.keys(saved)) console[level] = (...args) => lines[level].push(args);
  lines.restore = () => Object.assign(console, saved);
  return lines;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
