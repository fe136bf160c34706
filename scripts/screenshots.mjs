// Takes the README's screenshots from the test harness, in Debian's headless Chromium: the device manager
// with a few simulated devices reporting over the real broker and one of them selected, and the terminal
// page with a stand-in serial port open on a device's console. Writes docs/screenshots/*.png.
//   node scripts/screenshots.mjs      (after building build/test; ZOLK_BUILD names another build)
// The device manager needs the fixed loopback ports (broker 8083, fake default host 80): the script waits
// for the loopback lock and holds it until it ends.
import { spawnSync } from 'node:child_process';
import { mkdirSync, openSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deviceIds, propertyReport } from '../bench/link/reports.mjs';
import { startDevice } from '../tests/support/devices.mjs';
import { openPage } from '../tests/support/page.mjs';
import { defaultRoutes, startStack } from '../tests/support/stack.mjs';
import { until } from '../tests/support/until.mjs';
import { openTerminal, startSuite } from '../tests/terminal/terminal.mjs';

const OUT_DIR = join(dirname(fileURLToPath(import.meta.url)), '../docs/screenshots');
const LOOPBACK_LOCK = '/tmp/zolk-loopback.lock';

// Takes the machine-wide lock on the fixed loopback ports: flock(1) locks the open file that it is handed,
// which this process keeps open, so the lock stays with this process until it exits.
function holdLoopbackLock() {
  const fd = openSync(LOOPBACK_LOCK, 'a');
  console.log(`waiting for ${LOOPBACK_LOCK}`);
  const { status, error } = spawnSync('flock', ['--exclusive', '3'], { stdio: ['ignore', 'inherit', 'inherit', fd] });
  if (error || status !== 0) throw new Error(`flock ${LOOPBACK_LOCK} failed: ${error?.message ?? `status ${status}`}`);
}

const NAMES = ['冷链车 01', '冷链车 02', '城配货车 07', '环卫车 12', '通勤客车 03'];

async function deviceManager(path) {
  const ids = deviceIds(NAMES.length);
  const listed = ids.map((id, i) => ({ id, name: NAMES[i], model: 'ZR-5873', firmwareVersion: '2.4.1' }));
  const stack = await startStack({ routes: { ...defaultRoutes(), '/stream/device/list': { devices: listed } } });
  const devices = [];
  try {
    const manager = await openPage(stack, { viewport: { width: 1400, height: 900 } });
    await manager.waitConnected();
    for (const id of ids) devices.push(await startDevice(id));
    for (const [i, device] of devices.entries()) await device.publishRaw(`$things/zolk/${device.id}/thing/property`, propertyReport(device.id, 17 * i + 3));
    const [selected] = devices;
    await manager.select(selected.id);
    const now = Date.now();
    await selected.result('device', {
      getInfo: {
        deviceId: selected.id, name: NAMES[0], model: 'ZR-5873', type: 'gateway', manufacturer: 'Z-OLK',
        firmwareVersion: '2.4.1', hardwareVersion: 'HW-2.1', serialNumber: 'SN24080017', imei: '861234056789012',
        iccid: '89860321245401234567', memoryTotal: 262144, uptime: 3 * 86400e3 + 4 * 3600e3 + 1234, updated: now,
      },
    });
    await selected.result('device', { getStatus: { signal: -71, used: 118784, maxUsed: 131072, total: 262144, uptime: 3 * 86400e3 + 4 * 3600e3 + 1234, updated: now } });
    await selected.result('location', { getStatus: { lng: 113.9305, lat: 22.5331, altitude: 18, heading: 92, speed: 36, state: 'fixed', accuracy: 4, updated: now } });
    await until(async () => (await manager.rows('定位状态').catch(() => [])).length > 0, { what: 'the location rows' });
    await manager.page.screenshot({ path });
    await manager.close();
  } finally {
    for (const device of devices) await device.close();
    await stack.close();
  }
}

// A device's console: its start-up banner, then "config list" typed by the operator, which the device
// echoes and answers with its configuration block.
const BANNER = [
  '',
  'ZR-5873 firmware 2.4.1 (build Aug 12 2024 10:21:07)',
  '[I/boot] hardware HW-2.1, 256 KiB RAM, flash 16 MiB',
  '[I/modem] ready, IMEI 861234056789012',
  '[I/modem] SIM ready, ICCID 89860321245401234567',
  '[I/net] attached, signal -71 dBm',
  '[I/mqtt] connected to fleet.example.com:1883 as zr860000000',
  '[W/bms] no frame from the BMS for 5 s, waiting',
  '[I/bms] frames again, SOC 53 %, 600.2 V',
  '',
].join('\r\n');
const CONFIG = {
  'device.name': '冷链车 01',
  'device.hardware_version': 'HW-2.1',
  'remote.enabled': '1',
  'remote.host': 'fleet.example.com',
  'remote.port': '1883',
  'remote.publish_interval': '30',
  'zolk.charge_enabled': '1',
  'zolk.charge_limit': '95',
  'zolk.wakeup_interval': '600',
  'northbound.host': 'fleet.example.com',
};

async function terminal(path) {
  const suite = await startSuite();
  try {
    const t = await openTerminal(suite, { viewport: { width: 1400, height: 900 } });
    await t.plug({ usbVendorId: 0x10c4, usbProductId: 0xea60 }, { config: CONFIG });
    await t.openWithChooser(0);
    await t.emit(0, `${BANNER}msh >`);
    await t.page.locator('#terminal .xterm-helper-textarea').focus();
    await t.page.keyboard.type('config list');
    await t.page.keyboard.press('Enter');
    await until(async () => (await t.screen()).some((line) => line.includes('-----END CONFIG-----')), { what: 'the configuration block' });
    await t.page.screenshot({ path });
    await t.close();
  } finally {
    await suite.close();
  }
}

mkdirSync(OUT_DIR, { recursive: true });
holdLoopbackLock();
await deviceManager(join(OUT_DIR, 'device-manager.png'));
await terminal(join(OUT_DIR, 'terminal.png'));
console.log(`wrote ${OUT_DIR}/device-manager.png and terminal.png`);
