// The display schemas: names, key orders, the entries that are easy to get wrong, and fresh copies.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { loadQel } from './harness.mjs';

let qel;
before(async () => { qel = await loadQel(); });

const KEY_ORDERS = {
  deviceConfig: ['zolk.charge_enabled', 'zolk.charge_limit', 'zolk.wakeup_interval', 'device.name', 'remote.publish_interval', 'updated'],
  deviceInfo: ['deviceId', 'firmwareVersion', 'hardwareVersion', 'iccid', 'id', 'imei', 'manufacturer', 'memoryTotal', 'model', 'name', 'serialNumber', 'type', 'updated', 'uptime'],
  deviceStatus: ['maxUsed', 'signal', 'total', 'updated', 'uptime', 'used'],
  firmwareStatus: ['progress', 'result', 'state', 'updated', 'url', 'version'],
  battery: [
    'id', 'ratedCapacity', 'ratedVoltage', 'ratedEnergy', 'coolingType', 'batteryType', 'mainContactorN', 'mainContactorP',
    'chargeContactor1P', 'chargeContactor1N', 'chargeContactor2P', 'chargeContactor2N', 'prechargeContactor',
    'accessoryContactor', 'packCount', 'cellCount', 'probeCount', 'errorCode', 'balancingState', 'bmsState', 'alarmLevel',
    'chargeState', 'chargeMode', 'isPluggedIn', 'soc', 'soh', 'current', 'chargeCurrentLimit', 'dischargeCurrentLimit',
    'rp', 'rn', 'voltage', 'busVoltage', 'maxTemperature', 'minTemperature', 'avgTemperature', 'maxTemperatureNo',
    'minTemperatureNo', 'maxVoltageNo', 'minVoltageNo', 'maxVoltage', 'minVoltage', 'avgVoltage', 'updated',
  ],
  location: ['lng', 'lat', 'altitude', 'heading', 'speed', 'state', 'accuracy', 'location', 'updated'],
  vehicle: ['vin', 'speed', 'odo', 'gear', 'handbrake', 'updated'],
  energy: ['chargeSum', 'dischargeSum', 'chargeEnergy', 'rechargeSum', 'swapSum', 'plugInChargeSum', 'updated'],
  limit: ['chargeLimit', 'voltageLimit', 'dischargeLimit', 'updated'],
};

describe('display schemas', () => {
  it('holds the nine schemas in order, each with its keys in order', () => {
    const schemas = qel.getThingSchemas();
    assert.deepEqual(Object.keys(schemas), Object.keys(KEY_ORDERS));
    for (const [name, keys] of Object.entries(KEY_ORDERS)) assert.deepEqual(Object.keys(schemas[name]), keys, name);
  });

  const entries = [
    ['deviceConfig', 'zolk.charge_limit', { title: '充电限制', unit: '%' }],
    ['deviceConfig', 'device.name', { title: '设备名称' }],
    ['deviceInfo', 'deviceId', { title: '设备 ID' }],
    ['deviceInfo', 'id', { title: '设备 ID' }],
    ['deviceInfo', 'memoryTotal', { title: '内存总容量', unit: 'B' }],
    ['deviceInfo', 'uptime', { title: '运行时间', unit: 'ms' }],
    ['deviceStatus', 'maxUsed', { title: '最大已用内存容量', unit: 'B' }],
    ['firmwareStatus', 'progress', { title: '更新进度', unit: '%' }],
    ['battery', 'soc', { title: '电池状态', unit: '%' }],
    ['battery', 'soh', { title: '电池状态', unit: '%' }],
    ['battery', 'rp', { title: '正极绝缘值', unit: 'kohm' }],
    ['battery', 'maxTemperature', { title: '电池最大温度', unit: '°C' }],
    ['battery', 'maxVoltageNo', { title: '电池最大电压NO', unit: '' }],
    ['battery', 'minTemperatureNo', { title: '电池最小温度NO', unit: '' }],
    ['battery', 'errorCode', { title: '错误码' }],
    ['location', 'speed', { title: '车速', unit: 'km/h' }],
    ['location', 'lng', { title: '经度', unit: '°' }],
    ['vehicle', 'vin', { title: '车辆 VIN 号' }],
    ['energy', 'plugInChargeSum', { title: '插电充电总电量', unit: 'kWh' }],
    ['limit', 'voltageLimit', { title: '电压限制', unit: 'V' }],
  ];
  for (const [schema, key, entry] of entries) {
    it(`${schema} ${key}`, () => assert.deepEqual(qel.getThingSchema(schema)[key], entry));
  }

  it('titles updated by the kind of record', () => {
    for (const name of ['deviceConfig', 'deviceInfo', 'deviceStatus', 'firmwareStatus']) {
      assert.deepEqual(qel.getThingSchema(name).updated, { title: '更新时间' });
    }
    for (const name of ['battery', 'location', 'vehicle', 'energy', 'limit']) {
      assert.deepEqual(qel.getThingSchema(name).updated, { title: '最后更新时间' });
    }
  });

  it('gives the empty schema for any other name', () => {
    for (const name of ['alarms', 'Battery', '', undefined, 'toString', '__proto__', 'constructor']) {
      assert.deepEqual(qel.getThingSchema(name), {}, String(name));
    }
    assert.equal(qel.getThingSchema('battery').unknownKey, undefined);
  });

  it('builds new objects at each call', () => {
    const schemas = qel.getThingSchemas();
    schemas.battery.soc.title = 'changed';
    delete schemas.limit;
    const schema = qel.getThingSchema('vehicle');
    schema.gear.unit = 'x';
    assert.equal(qel.getThingSchemas().battery.soc.title, '电池状态');
    assert.ok('limit' in qel.getThingSchemas());
    assert.deepEqual(qel.getThingSchema('vehicle').gear, { title: '档位' });
  });
});
