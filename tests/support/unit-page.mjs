// One listed device, "unit-7", on the device manager page: the stack, the page connected with the unit
// selected, and the unit itself on the broker. Both firmware channels offer it an image.
import { startStack } from './stack.mjs';
import { openPage } from './page.mjs';
import { startDevice } from './devices.mjs';

export const UNIT_ID = 'unit-7';

export async function startUnitPage() {
  const stack = await startStack();
  let manager;
  let device;
  const close = async () => {
    await device?.close();
    await manager?.close();
    await stack.close();
  };
  try {
    stack.host.routes['/stream/device/list'] = { devices: [{ id: UNIT_ID, name: 'Unit', model: 'ZR-1', firmwareVersion: '1.0' }] };
    stack.host.routes['/dist/firmwares/zr5873-app.json'] = { version: '2.0', md5sum: 'aa11', size: 4096, model: 'ZR-1' };
    stack.host.routes['/dist/zr5873/zr5873-app.json'] = { version: '2.1-test', md5sum: 'bb22', size: 8192 };
    manager = await openPage(stack);
    await manager.waitConnected();
    device = await startDevice(UNIT_ID);
    await manager.select(UNIT_ID);
  } catch (error) {
    await close();
    throw error;
  }
  return { stack, manager, device, close };
}
