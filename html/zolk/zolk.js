// Application of the device manager page: the device list and selection, the tabs' rows, the device
// actions, the history requests, the connection status panel and the connection itself.
import { createApp, shallowRef, triggerRef, toRaw } from 'vue';
import {
  $context, sendAction, loadDevices, getThingSchema, getAlarmSchema, printValue, QelMessageCard, QelDescriptionCard,
} from './qel.js';
import { MessageList } from './qel-message-list.js';
import { CommandDialog } from './qel-command-dialog.js';
import { ConfigDialog } from './qel-config-dialog.js';
import { LoadDialog } from './qel-load-dialog.js';
import { SettingsDialog } from './qel-settings-dialog.js';
import { UpdateDialog } from './qel-update-dialog.js';

const SERVER_HOST = '@ZOLK_SERVER_HOST@';

// Loose id equality: the text "123" and the number 123 name one device; no id matches null or nothing.
const sameId = (id, did) => did != null && id == did;

// The device models stay plain objects inside the page: the device link changes them directly, thousands
// of times a second across the fleet, and deep reactive proxies around them would cost every message.
// The list and the selection are shallow refs instead; the page redraws the selection explicitly when
// the device link is about to change it (see getDevice).
function shallowField(vm, name) {
  return toRaw(vm.$data)[name];
}

// A local date and time text, as the device model writes its `updated` texts. A value that cannot even be
// converted (a list nested too deep to join) is no readable time, like any other: the invalid date's text.
function localTime(value) {
  let date;
  try {
    date = new Date(value);
  } catch {
    date = new Date(NaN);
  }
  return date.toLocaleString();
}

// Fetches one history list of the selected device; null when the answer holds no list under `key`.
async function fetchHistory(path, did, key) {
  const response = await fetch(`//${SERVER_HOST}${path}?did=${encodeURIComponent(did)}`);
  const body = await response.json();
  return Array.isArray(body?.[key]) ? body[key] : null;
}

export const MainApplication = {
  data() {
    return {
      devices: shallowRef([]),
      currentDevice: shallowRef(null),
      currentTab: 'device',
      deviceStatus: [],
      deviceFirmwareStatus: [],
      deviceLocationStatus: [],
      deviceLogs: shallowRef([]),
      messages: shallowRef([]),
      deviceEvents: [],
      devicePositions: [],
      deviceUpdated: 0,
      showClientStatus: false,
      clientStatus: [],
    };
  },
  watch: {
    currentDevice(device) {
      this.deviceStatus = this.getDeviceStatus(device);
      this.messages = device?.messages ?? [];
      this.deviceLogs = device?.logs ?? [];
      this.onDeviceStatusChanged();
    },
    deviceUpdated() {
      this.onDeviceStatusChanged();
    },
  },
  mounted() {
    $context.client.onDeviceUpdated = () => {
      this.deviceUpdated++;
    };
    setTimeout(() => this.onClientConnect(), 100);
    this.loadDevices();
  },
  methods: {
    // MqttManager: the client finds devices in the page's own list, by a plain scan.
    getDevice(did) {
      const device = this.devices.find((d) => sameId(d.id, did));
      // The device link changes the device right after finding it; redraw the selection once it has.
      if (device && device === this.currentDevice) this.redrawSelection();
      return device;
    },
    onNewDevice(device) {
      this.devices.push(device);
      triggerRef(shallowField(this, 'devices'));
    },
    redrawSelection() {
      triggerRef(shallowField(this, 'currentDevice'));
    },

    async loadDevices() {
      await loadDevices();
      this.devices = Object.values($context.devices);
    },

    toPropertyArray(values, type) {
      if (!values) return [];
      const schema = getThingSchema(type);
      return Object.keys(values).map((name) => {
        const row = { name, value: values[name] };
        const entry = Object.hasOwn(schema, name) ? schema[name] : undefined;
        if (entry?.title !== undefined) row.title = entry.title;
        if (entry?.unit !== undefined) row.unit = entry.unit;
        return row;
      });
    },
    getDeviceInformations(device) {
      return this.toPropertyArray(device?.info, 'deviceInfo');
    },
    getDeviceStatus(device) {
      return this.toPropertyArray(device?.status, 'deviceStatus');
    },
    getDeviceFirmwareStatus(device) {
      return this.toPropertyArray(device?.firmware, 'firmwareStatus');
    },
    getDeviceLocation(device) {
      return this.toPropertyArray(device?.location, 'location');
    },
    getDeviceSettings(device) {
      return this.toPropertyArray(device?.config, 'deviceConfig');
    },
    getDeviceThings(device) {
      const properties = device?.properties ?? {};
      return Object.keys(properties)
        .filter((name) => properties[name] !== null && typeof properties[name] === 'object')
        .map((name) => ({ name, properties: this.getThingProperties(device, name) }));
    },
    getThingProperties(device, thing) {
      const values = device?.properties?.[thing];
      if (values === null || typeof values !== 'object') return [];
      return this.toPropertyArray(values, thing);
    },
    getDeviceAlarms(device) {
      const alarms = device?.alarms;
      if (!alarms) return [];
      const schema = getAlarmSchema();
      return Object.keys(alarms).map((name) => ({
        name,
        value: alarms[name],
        title: Object.hasOwn(schema, name) ? schema[name].title : undefined,
      }));
    },
    getClientStatus(status) {
      return Object.keys(status ?? {}).map((name) => ({ name, value: status[name] }));
    },

    // The selection's status, firmware and location rows. Every device's record change calls this; rows
    // are rebuilt only when the selection's records are other objects than those last shown (the device
    // model replaces records whole, so the same objects give the same rows).
    onDeviceStatusChanged() {
      const device = this.currentDevice;
      const shown = this.shownRecords;
      if (shown && shown.device === device && shown.status === device?.status
          && shown.firmware === device?.firmware && shown.location === device?.location) return;
      this.shownRecords = { device, status: device?.status, firmware: device?.firmware, location: device?.location };
      this.deviceStatus = this.getDeviceStatus(device);
      this.deviceFirmwareStatus = this.getDeviceFirmwareStatus(device);
      this.deviceLocationStatus = this.getDeviceLocation(device);
    },

    sendAction(service, name, params) {
      if (!this.currentDevice) return;
      sendAction(this.currentDevice, service, name, params ?? {});
    },

    onDeviceClick(device) {
      this.currentDevice = device;
    },
    onDeviceGetInfo() {
      this.sendAction('device', 'getInfo');
    },
    onDeviceGetStatus() {
      this.sendAction('device', 'getStatus');
    },
    onDeviceGetLocation() {
      this.sendAction('location', 'getStatus');
    },
    onDeviceSetTime() {
      if (!confirm('你确定要同步这台设备的时间吗？')) return;
      this.sendAction('device', 'setTime', { timestamp: Date.now() });
    },
    onDeviceReboot() {
      if (!confirm('你确定要重启这台设备吗？')) return;
      this.sendAction('device', 'reboot', { delay: 3 });
    },
    onDeviceGetProperties() {
      this.sendAction('thing', 'getStatus');
    },
    onDeviceGetFirmwareStatus() {
      this.sendAction('firmware', 'getStatus');
    },
    onDeviceGetConfig() {
      this.sendAction('thing', 'getConfig');
    },
    onDeviceGetLogs() {
      this.sendAction('device', 'getLogs');
    },
    onConfigClick() {
      this.sendAction('thing', 'getConfig');
      this.$refs.configDialog.show();
    },
    onConfigSubmit(values) {
      if (!values) return;
      this.sendAction('thing', 'setConfig', values);
    },
    onCommandClick() {
      this.$refs.commandDialog.show();
    },
    onCommandSubmit(command) {
      if (!command) return;
      this.sendAction('device', 'execute', { command });
    },
    onDeviceUpdateClick(type) {
      this.$refs.updateDialog.show(this.currentDevice, type);
    },
    onDeviceUpdateSubmit(firmwareInfo) {
      if (!firmwareInfo) return;
      this.sendAction('firmware', 'update', firmwareInfo);
      this.$refs.updateDialog.hide();
    },

    // Drops the selected device from the page's list only; it stays selected and shown.
    onDeviceDelete() {
      const device = this.currentDevice;
      if (!device) return;
      this.devices = this.devices.filter((d) => !sameId(d.id, device.id));
    },
    onDeviceClearLogs() {
      if (!this.currentDevice) return;
      this.currentDevice.logs.splice(0);
      this.redrawSelection();
    },

    async onDeviceLoadEvents() {
      const did = this.currentDevice?.id;
      if (!did) return;
      try {
        const events = await fetchHistory('/stream/device/events', did, 'events');
        if (events) this.deviceEvents = events.map((event) => ({ ...event, time: localTime(event?.time) }));
      } catch (error) {
        console.error('读取设备事件失败:', error);
      }
    },
    async onDeviceLoadPositions() {
      const did = this.currentDevice?.id;
      if (!did) return;
      try {
        const positions = await fetchHistory('/stream/device/positions', did, 'positions');
        if (positions) this.devicePositions = positions.map((position) => ({ ...position, time: localTime(position?.updated) }));
      } catch (error) {
        console.error('读取设备轨迹失败:', error);
      }
    },

    onClientStatusClick() {
      this.showClientStatus = !this.showClientStatus;
      this.clientStatus = this.getClientStatus($context.client.getClientStatus());
    },
    onClientStatusClose() {
      this.showClientStatus = false;
    },
    onClientSettingsClick() {
      this.$refs.settingsDialog.show();
    },
    onLoadSettingsClick() {
      this.$refs.loadDialog.show();
    },
    onClientConnect() {
      console.log('connect');
      // A plain copy: the device link keeps what it takes, and no reactive proxy should go with it.
      const values = { ...this.$refs.settingsDialog.settingsValues };
      $context.client.setConfig(values);
      $context.client.start();
    },
    onClientSettingsSubmit() {
      $context.client.stop();
      this.onClientConnect();
    },
    onLoadSettingsSubmit(session) {
      $context.client.stop();
      $context.client.setConfig(session);
      $context.client.start();
    },
    // Device values in the history tables and the log view, as text that never fails to print.
    printValue,
  },
};

export function onApplicaionStart() {
  const app = createApp(MainApplication);
  app.component('qel-message-card', QelMessageCard);
  app.component('qel-description-card', QelDescriptionCard);
  app.component('qel-command-dialog', CommandDialog);
  app.component('qel-config-dialog', ConfigDialog);
  app.component('qel-load-dialog', LoadDialog);
  app.component('qel-settings-dialog', SettingsDialog);
  app.component('qel-update-dialog', UpdateDialog);
  app.component('qel-message-list', MessageList);
  const main = app.mount('#app');
  $context.client.main = main;
  return main;
}

onApplicaionStart();
