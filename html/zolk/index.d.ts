// Types of the device link (qel.js) and of the firmware update parameters.

export type AnyObject = { [key: string]: any };

export interface MqttConfig {
  host?: string;
  port?: number;
  username?: string;
  password?: string;
  clientId?: string;
}

export interface ServerAddress {
  host?: string;
  port?: number;
}

export interface MqttStatus {
  clientId?: string;
  url?: string;
  state?: string;
  reconnectCount?: number;
}

export interface MqttManager {
  getDevice(did: string): AnyObject | undefined;
  onNewDevice(device: AnyObject): void;
}

export interface FirmwareInfo {
  host?: string;
  md5sum?: string;
  model?: string;
  path?: string;
  port?: number;
  size?: number;
  url?: string;
  version?: string;
}
