// One listed device on the device manager page: the stack, whose host lists `listed` and answers `routes`
// as well, the page connected with the device selected, and the device itself on the broker.
import { startStack, defaultRoutes } from './stack.mjs';
import { openPage } from './page.mjs';
import { startDevice } from './devices.mjs';

export async function startDevicePage(listed, routes = {}) {
  const stack = await startStack({ routes: { ...defaultRoutes(), '/stream/device/list': { devices: [listed] }, ...routes } });
  let manager;
  let device;
  const close = async () => {
    await device?.close();
    await manager?.close();
    await stack.close();
  };
  try {
    manager = await openPage(stack);
    await manager.waitConnected();
    device = await startDevice(listed.id);
    await manager.select(listed.id);
  } catch (error) {
    await close();
    throw error;
  }
  return { stack, manager, device, close };
}

// "unit-7", a unit that both firmware channels offer an image.
export const UNIT_ID = 'unit-7';
export const startUnitPage = () => startDevicePage({ id: UNIT_ID, name: 'Unit', model: 'ZR-1', firmwareVersion: '1.0' }, {
  '/dist/firmwares/zr5873-app.json': { version: '2.0', md5sum: 'aa11', size: 4096, model: 'ZR-1' },
  '/dist/zr5873/zr5873-app.json': { version: '2.1-test', md5sum: 'bb22', size: 8192 },
});
