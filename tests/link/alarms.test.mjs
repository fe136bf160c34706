// Decoding of the battery error code into the alarm record, through the device model that stores it.
import { describe, it, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { loadQel, captureConsole } from './harness.mjs';

const KEYS = [
  'chargeContactor1NAdhesion', 'chargeContactor1PAdhesion', 'mainContactorNAdhesion', 'mainContactorPAdhesion',
  'heatingContactor2Adhesion', 'heatingContactor1Adhesion', 'chargeContactor2NAdhesion', 'chargeContactor2PAdhesion',
  'mainContactorNCannotClose', 'mainContactorPCannotClose', 'rechargeOverCurrent', 'branchBreakFault',
  'accessoryContactorAdhesion', 'powerSupply24VAbnormal', 'thermalManagementSystem', 'heatingContactorCannotClose',
  'heatingContactorCannotOpen', 'chargeContactor2NCannotClose', 'chargeContactor1NCannotClose',
  'chargeContactor2PCannotClose', 'chargeContactor1PCannotClose', 'socketOverTemperature', 'packSelfProtection',
  'packUnderVoltage', 'packOverVoltage', 'cellOverTemperature', 'cellTemperatureDifference', 'insulationAlarm',
  'cellUnderVoltage', 'cellOverVoltage', 'overDischarging', 'cellUnderTemperature', 'overDischargeCurrent',
  'overChargeCurrent', 'cellVoltageDifference', 'systemMismatch', 'internalCommunicationFault', 'socSuddenChange',
  'overCharging', 'hardwareFault', 'branchVoltageDifference', 'fireAlarm', 'smokeAlarm', 'hvInterlock',
];

// The fields two bits wide; all others take one bit.
const TWO_BIT = [
  'rechargeOverCurrent', 'socketOverTemperature', 'packUnderVoltage', 'packOverVoltage', 'cellOverTemperature',
  'cellTemperatureDifference', 'insulationAlarm', 'cellUnderVoltage', 'cellOverVoltage', 'overDischarging',
  'cellUnderTemperature', 'overDischargeCurrent', 'overChargeCurrent', 'cellVoltageDifference', 'hardwareFault',
  'branchVoltageDifference',
];

const SAMPLE = '000A003444547844444444E6';
const SAMPLE_SET = {
  heatingContactor2Adhesion: 1, chargeContactor2NAdhesion: 1, accessoryContactorAdhesion: 1,
  thermalManagementSystem: 1, chargeContactor1NCannotClose: 1, packUnderVoltage: 1, cellOverTemperature: 1,
  insulationAlarm: 1, cellOverVoltage: 1, cellUnderTemperature: 1, overChargeCurrent: 1,
  internalCommunicationFault: 1, hardwareFault: 1, fireAlarm: 1, smokeAlarm: 1, rechargeOverCurrent: 3,
  socketOverTemperature: 2,
};

const record = (set) => Object.fromEntries(KEYS.map((key) => [key, set[key] ?? 0]));

let qel;
let output;
beforeEach(async () => {
  qel = await loadQel();
  output = captureConsole();
});
afterEach(() => output.restore());

// The alarm record the device stores for one battery report, without its time stamp.
function decode(battery) {
  const device = new qel.QelDevice('1');
  device.onProperties('thing', { battery });
  const { updated, ...alarms } = device.alarms;
  assert.equal(typeof updated, 'string');
  assert.deepEqual(Object.keys(device.alarms).at(-1), 'updated');
  return alarms;
}

describe('decoding the error code', () => {
  const full = [
    ['the sample code', SAMPLE, SAMPLE_SET],
    ['the sample in lower case', SAMPLE.toLowerCase(), SAMPLE_SET],
    ['the sample with blanks and line breaks inside pairs', ' 00 0A0\n034 4454\t7844\u00a044\u3000444\ufeff4E6 \r\n', SAMPLE_SET],
    ['26 digits', SAMPLE + '77', SAMPLE_SET],
    ['byte 6 changed', SAMPLE.slice(0, 12) + '00' + SAMPLE.slice(14), SAMPLE_SET],
    ['the empty text', '', {}],
    ['FF', 'FF', { chargeContactor1NAdhesion: 1, chargeContactor1PAdhesion: 1, mainContactorNAdhesion: 1, mainContactorPAdhesion: 1 }],
    ['a sign in a pair ("-1" is 255)', '-1', { chargeContactor1NAdhesion: 1, chargeContactor1PAdhesion: 1, mainContactorNAdhesion: 1, mainContactorPAdhesion: 1 }],
    ['a digit before a non-digit ("1G" is 1)', '001G', { chargeContactor2PAdhesion: 1 }],
    ['no digit ("G1" is 0)', 'G1', {}],
    ['every bit set', 'FF'.repeat(12), Object.fromEntries(KEYS.map((key) => [key, TWO_BIT.includes(key) ? 3 : 1]))],
  ];
  for (const [what, errorCode, set] of full) {
    it(`gives all 44 fields in order for ${what}`, () => {
      const alarms = decode({ errorCode });
      assert.deepEqual(Object.keys(alarms), KEYS);
      assert.deepEqual(alarms, record(set));
      assert.equal(output.error.length, 0);
    });
  }

  const empty = [
    ['a missing code', {}, 0],
    ['a null code', { errorCode: null }, 0],
    ['an odd length', { errorCode: '000' }, 1],
    ['the number 0', { errorCode: 0 }, 1],
    ['true', { errorCode: true }, 1],
    ['a list', { errorCode: ['00'] }, 1],
    ['a record', { errorCode: { replace: 1 } }, 1],
    ['a battery that is no record', 5, 0],
  ];
  for (const [what, battery, errors] of empty) {
    it(`gives the empty record for ${what}`, () => {
      assert.deepEqual(decode(battery), {});
      assert.equal(output.error.length, errors);
      if (errors) assert.equal(output.error[0][0], 'parseDeviceAlarms:');
    });
  }

  it('names the odd length in the console entry', () => {
    decode({ errorCode: 'ABC' });
    assert.equal(output.error[0][1].message, '十六进制字符串长度必须为偶数');
  });

  it('replaces earlier alarm fields when a later code cannot be read', () => {
    const device = new qel.QelDevice('1');
    device.onProperties('thing', { battery: { errorCode: SAMPLE } });
    device.onProperties('thing', { battery: { errorCode: 'F' } });
    assert.deepEqual(Object.keys(device.alarms), ['updated']);
  });
});

describe('the alarm schema', () => {
  it('titles the 44 fields in order, then updated', () => {
    const schema = qel.getAlarmSchema();
    assert.deepEqual(Object.keys(schema), [...KEYS, 'updated']);
    assert.deepEqual(schema.chargeContactor1NAdhesion, { title: '充负1继电器粘连故障' });
    assert.deepEqual(schema.heatingContactor2Adhesion, { title: '加热 2 继电器粘连故障' });
    assert.deepEqual(schema.overCharging, { title: 'SOC 过高报警 ' });
    assert.deepEqual(schema.hvInterlock, { title: '高压互锁报警' });
    assert.deepEqual(schema.updated, { title: '最后更新时间' });
    for (const entry of Object.values(schema)) assert.deepEqual(Object.keys(entry), ['title']);
  });

  it('is a new object at each call', () => {
    const first = qel.getAlarmSchema();
    first.fireAlarm.title = 'changed';
    delete first.smokeAlarm;
    assert.equal(qel.getAlarmSchema().fireAlarm.title, '火灾报警');
    assert.ok('smokeAlarm' in qel.getAlarmSchema());
  });
});
