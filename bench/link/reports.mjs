// Property reports as devices send them: about 1 KB of JSON each, with a battery (and its error code),
// vehicle, energy and limit records, on the service thing of the device's own topic.
export function deviceIds(count) {
  return Array.from({ length: count }, (_, i) => `zr${String(860000000 + i)}`);
}

export function propertyReport(did, sequence) {
  const body = {
    type: 'property',
    did,
    mid: String(sequence),
    data: {
      battery: {
        id: `BAT-${did}`, ratedCapacity: 282, ratedVoltage: 614.4, ratedEnergy: 173.2, coolingType: 'liquid',
        batteryType: 'LFP', mainContactorN: 1, mainContactorP: 1, chargeContactor1P: 0, chargeContactor1N: 0,
        prechargeContactor: 0, packCount: 2, cellCount: 192, probeCount: 96,
        errorCode: '000A003444547844444444E6', balancingState: 0, bmsState: 3, alarmLevel: 0, chargeState: 0,
        chargeMode: 0, isPluggedIn: false, soc: 50 + (sequence % 50), soh: 98, current: -12.5 + (sequence % 7),
        rp: 4500, rn: 4400, voltage: 600.2, busVoltage: 599.8, maxTemperature: 31, minTemperature: 27,
        avgTemperature: 29, maxTemperatureNo: 17, minTemperatureNo: 80, maxVoltageNo: 3, minVoltageNo: 150,
        maxVoltage: 3.139, minVoltage: 3.121, avgVoltage: 3.13,
      },
      vehicle: { vin: `LZYTBTE6${did.slice(-9)}`, speed: sequence % 90, odo: 123456.7 + sequence, gear: 'D', handbrake: 0 },
      energy: { chargeSum: 52341.2, dischargeSum: 50123.9, chargeEnergy: 12.4, rechargeSum: 3120.5, swapSum: 0, plugInChargeSum: 49220.7 },
      limit: { chargeLimit: 95, voltageLimit: 650, dischargeLimit: 10 },
      updated: 1734000000000 + sequence,
    },
  };
  return JSON.stringify(body);
}
