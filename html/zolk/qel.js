// The device link of the device manager page: the one MQTT connection to the fleet's broker, the routing of
// what devices publish into the device model, the requests the page sends, the battery alarm decoding and
// the display schemas and components. Reaches MQTT.js as the global `mqtt` (loaded as a classic script).

// Written by the build from its one host setting.
const DEFAULT_SERVER_HOST = '@ZOLK_SERVER_HOST@';

const TOPIC_PREFIX = '$things/zolk/';
const MESSAGE_HISTORY_LIMIT = 100;
const LOG_LIMIT = 1000;
const TITLE_LENGTH = 64;
// The largest time a Date can hold, in milliseconds either side of the epoch.
const LAST_DATE_MS = 8.64e15;

const hasOwn = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

function isRecord(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Device-supplied keys become members of our records; "__proto__" must stay a member, not swap the prototype.
function setMember(target, key, value) {
  if (key === '__proto__') {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

function getMember(target, key) {
  return hasOwn(target, key) ? target[key] : undefined;
}

function isFilled(value) {
  return value !== undefined && value !== null && value !== '';
}

// A device id as text: ids are texts, a number stands for its decimal text, anything else names no device.
function deviceIdOf(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// The text shows whole seconds, so one formatting serves every instant of the same second.
let shownSecond = NaN;
let shownText = '';
function localTimeText(ms) {
  const second = Math.floor(ms / 1000);
  if (second !== shownSecond) {
    shownText = new Date(ms).toLocaleString();
    shownSecond = second;
  }
  return shownText;
}

// The instant a record's own `updated` names (milliseconds, as a number or numeric text), else now.
function recordTime(updated) {
  let ms = NaN;
  if (typeof updated === 'number') ms = updated;
  else if (typeof updated === 'string') ms = Number(updated);
  if (!Number.isFinite(ms) || ms === 0 || Math.abs(ms) > LAST_DATE_MS) return Date.now();
  return ms;
}

function sessionStore() {
  return globalThis.sessionStorage;
}

// ---------------------------------------------------------------------------------------------------------
// The client and the shared context

function randomIdPart() {
  return Math.random().toString(16).substring(2, 10);
}

// Calls into the page; a failure there is reported and must not stop the routing of the message.
function callPage(what, call) {
  try {
    return call();
  } catch (error) {
    console.error(`${what}:`, error);
    return undefined;
  }
}

// The kind and text of a failure to connect, whatever was thrown. A library's text may quote what it was
// given, so the user name and password of the options are masked wherever they appear in it.
function describeFailure(error, options) {
  let text = error instanceof Error ? `${error.name}: ${error.message}` : printValue(error);
  for (const secret of [options.password, options.username]) {
    if (isFilled(secret)) text = text.split(String(secret)).join('***');
  }
  return text;
}

export class QelClient {
  constructor() {
    this.client = undefined;
    this.clientId = 'zolk_manager_' + randomIdPart();
    this.options = {
      keepalive: 60,
      clientId: this.clientId,
      protocolId: 'MQTT',
      protocolVersion: 4,
      clean: true,
      reconnectPeriod: 1000,
      connectTimeout: 30 * 1000,
      will: { topic: 'WillMsg', payload: 'Connection Closed abnormally..!', qos: 0, retain: false },
    };
    this.serverAddress = {};
    this.status = {};
    this.topic = TOPIC_PREFIX + '#';
    this.main = undefined;
  }

  setConfig(params) {
    if (!isRecord(params)) return;
    if (isFilled(params.host)) this.serverAddress.host = params.host;
    if (isFilled(params.port)) this.serverAddress.port = params.port;
    if (isFilled(params.password)) this.options.password = params.password;
    if (isFilled(params.username)) this.options.username = params.username;
    if (isFilled(params.clientId)) {
      this.options.clientId = params.clientId;
      this.clientId = params.clientId;
    }
  }

  start() {
    if (this.client) return;
    const host = isFilled(this.serverAddress.host) ? String(this.serverAddress.host) : DEFAULT_SERVER_HOST;
    // A page that came over HTTPS may only open secure WebSockets.
    const secure = globalThis.location?.protocol === 'https:';
    const scheme = secure ? 'wss:' : 'ws:';
    const port = secure ? 8084 : 8083;
    // Made of the host and port alone: the user name and password travel in the options, never here.
    const url = `${scheme}//${host}:${port}/mqtt`;
    console.log('url:', url);
    const status = this.status;
    status.clientId = this.clientId;
    status.reconnectCount = 0;
    status.state = 'connecting';
    status.url = url;

    let client;
    try {
      client = mqtt.connect(url, { ...this.options, will: { ...this.options.will } });
    } catch (error) {
      status.state = 'error';
      console.error('start:', describeFailure(error, this.options));
      return;
    }
    const decoder = new TextDecoder('utf-8');
    // A library client that has been ended (by stop, or after its error) no longer speaks for the status,
    // which a later start may already have taken over.
    const isEnded = () => client.disconnecting || client.disconnected;
    client.on('connect', () => {
      if (isEnded()) return;
      status.state = 'connected';
      client.subscribe(this.topic, { qos: 0 });
    });
    client.on('reconnect', () => {
      if (isEnded()) return;
      status.state = 'connecting';
      status.reconnectCount += 1;
    });
    client.on('error', () => {
      if (isEnded()) return;
      status.state = 'error';
      client.end();
    });
    client.on('message', (topic, payload) => {
      if (isEnded()) return;
      receivePublication(this, decoder, topic, payload);
    });
    this.client = client;
  }

  stop() {
    if (!this.client) return;
    const client = this.client;
    this.client = undefined;
    client.end();
  }

  publish(topic, message, options) {
    if (!this.client) return;
    console.log('publish:', topic, message);
    this.client.publish(topic, message, options);
  }

  getClientStatus() {
    return { ...this.status };
  }

  getDevice(did) {
    const main = this.main;
    if (!main) return undefined;
    return callPage('getDevice', () => main.getDevice(did)) ?? undefined;
  }

  onLogs(did, service, name, message) {
    const device = this.getDevice(did);
    if (device) device.onEvent(service, name, message);
  }

  onMessage(message) {
    const service = topicSegment(message.topic, 3);
    const device = this.getDevice(message.did);
    if (device) keepMessage(device.messages, message);
    const data = isRecord(message.data) ? message.data : {};
    let stamped = false;
    switch (message.type) {
      case 'event':
        if (device) for (const name of Object.keys(data)) device.onEvent(service, name, data[name]);
        break;
      case 'property': {
        const target = device ?? this.makeReportedDevice(message.did);
        if (target) target.onProperties(service, data);
        stamped = Boolean(target) && service === 'thing';
        break;
      }
      case 'result':
        if (device) for (const name of Object.keys(data)) device.onActionResponse(service, name, data[name]);
        break;
      default:
        break;
    }
    routingDone(message, stamped);
  }

  // The first property report of a device the page does not list yet makes it.
  makeReportedDevice(did) {
    const id = deviceIdOf(did);
    if (id === '') return undefined;
    const device = new QelDevice(id);
    device.client = $context.client;
    setMember($context.devices, id, device);
    const main = this.main;
    if (main) callPage('onNewDevice', () => main.onNewDevice(device));
    return device;
  }
}

function topicSegment(topic, index) {
  return String(topic).split('/')[index] ?? '';
}

function appendCapped(list, entry, limit) {
  list.push(entry);
  if (list.length > limit) list.splice(0, list.length - limit);
}

// A device sends most of its messages on a few topics: a new record shares the topic text of an earlier one
// with the same topic instead of keeping a copy of its own, and keeps its own text against that record's.
const TOPIC_LOOKBACK = 8;
function keepMessage(history, message) {
  const topic = message.topic;
  let earlier;
  for (let i = history.length - 1; i >= 0 && i >= history.length - TOPIC_LOOKBACK; i -= 1) {
    if (history[i].topic === topic) {
      earlier = history[i];
      message.topic = earlier.topic;
      break;
    }
  }
  keepText(message, earlier);
  appendCapped(history, message, MESSAGE_HISTORY_LIMIT);
}

// One publication from the broker. Nothing a device sends may throw out of here into the library.
function receivePublication(qel, decoder, topic, payload) {
  try {
    const text = decoder.decode(payload);
    console.log('message:', text);
    const segments = String(topic).split('/');
    if ((segments[4] ?? '') === 'logs') {
      qel.onLogs(segments[2] ?? '', segments[3] ?? '', 'log', text);
    } else {
      qel.onMessage(new QelMessage(topic, text, new Date()));
    }
  } catch (error) {
    console.error('message:', error);
  }
}

export const $context = {
  client: new QelClient(),
  devices: {},
  nextMessageId: 0,
};

export function sendAction(device, service, name, params) {
  if (!device) return;
  const topic = `${TOPIC_PREFIX}${device.id}/${service || 'thing'}/actions`;
  const mid = String($context.nextMessageId);
  $context.nextMessageId += 1;
  const body = { type: 'action', did: device.id, mid, data: { [name]: params ?? {} } };
  console.log('sendAction:', topic, body);
  let text;
  try {
    text = JSON.stringify(body);
  } catch (error) {
    // Parameters nested deeper than JSON can be written (a configuration a device sent back): nothing goes.
    console.error('sendAction:', error);
    return;
  }
  $context.client.publish(topic, text, { qos: 0, retain: false });
}

export async function loadDevices() {
  try {
    const response = await fetch(`//${DEFAULT_SERVER_HOST}/stream/device/list`);
    const body = await response.json();
    const devices = isRecord(body) ? getMember(body, 'devices') : undefined;
    if (!Array.isArray(devices)) return;
    for (const entry of devices) {
      if (!isRecord(entry)) continue;
      const id = deviceIdOf(getMember(entry, 'id'));
      if (id === '') continue;
      const device = new QelDevice(id, entry);
      device.client = $context.client;
      setMember($context.devices, id, device);
    }
  } catch (error) {
    console.error('loadDevices:', error);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The device model and the message record

function textOf(value) {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

function deviceName(info) {
  if (!isRecord(info)) return '--';
  return textOf(getMember(info, 'name')) || textOf(getMember(info, 'deviceId')) || '--';
}

// The record each action result replaces.
function resultField(service, action) {
  switch (`${service}/${action}`) {
    case 'thing/getConfig':
    case 'thing/setConfig':
      return 'config';
    case 'device/getInfo':
      return 'info';
    case 'device/getStatus':
      return 'status';
    case 'firmware/getStatus':
      return 'firmware';
    case 'location/getStatus':
      return 'location';
    default:
      return undefined;
  }
}

const STORED_FIELDS = ['properties', 'location'];

export class QelDevice {
  constructor(did, info) {
    this.alarms = {};
    this.client = undefined;
    this.config = {};
    this.firmware = {};
    this.id = did ?? '';
    this.info = {};
    this.location = {};
    this.logs = [];
    this.messages = [];
    this.name = deviceName(info);
    this.properties = {};
    this.status = {};
    this.loadSettings('properties');
    this.loadSettings('location');
    if (info) this.setMetaData('info', info);
  }

  storageKey(type) {
    return `device:${this.id}:${type}`;
  }

  loadSettings(type) {
    if (!STORED_FIELDS.includes(type)) return;
    const key = this.storageKey(type);
    let text;
    try {
      text = sessionStore().getItem(key);
    } catch (error) {
      console.error('loadSettings:', key, error);
      return;
    }
    if (text === null || text === undefined) return;
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      console.error('loadSettings:', key, error);
      return;
    }
    if (!isRecord(value)) return;
    this[type] = value;
    if (type === 'properties') this.setProperties(value);
  }

  // A refused write (a full store) loses only the stored copy; the model goes on.
  saveSettings(type, values) {
    const key = this.storageKey(type);
    try {
      sessionStore().setItem(key, JSON.stringify(values));
    } catch (error) {
      console.error('saveSettings:', key, error);
    }
  }

  onActionResponse(service, action, data) {
    const field = resultField(service, action);
    if (field) this.setMetaData(field, data);
  }

  onEvent(service, event, data) {
    switch (event) {
      case 'boot':
        this.setMetaData('info', data);
        break;
      case 'update':
        this.setMetaData('firmware', data);
        break;
      case 'log':
        appendCapped(this.logs, data, LOG_LIMIT);
        break;
      default:
        break;
    }
  }

  onProperties(service, properties) {
    if (service === 'device') {
      this.setMetaData('info', properties);
      return;
    }
    if (service !== 'thing') return;
    const report = isRecord(properties) ? properties : {};
    this.setProperties(report);
    this.saveSettings('properties', this.properties);
    const location = getMember(report, 'location');
    if (isRecord(location)) {
      this.setMetaData('location', location);
      this.saveSettings('location', this.location);
    }
    const battery = getMember(report, 'battery');
    if (battery !== undefined && battery !== null) {
      this.setMetaData('alarms', parseDeviceAlarms(isRecord(battery) ? getMember(battery, 'errorCode') : undefined));
    }
  }

  setMetaData(name, data) {
    if (!isRecord(data)) return;
    const record = { ...data };
    record.updated = localTimeText(recordTime(getMember(data, 'updated')));
    this[name] = record;
    const client = this.client;
    if (client && typeof client.onDeviceUpdated === 'function') {
      callPage('onDeviceUpdated', () => client.onDeviceUpdated(this));
    }
  }

  setProperties(values) {
    const now = Date.now();
    const nowText = localTimeText(now);
    const properties = this.properties;
    if (isRecord(values)) {
      for (const key of Object.keys(values)) {
        const value = values[key];
        if (!isRecord(value)) {
          setMember(properties, key, value);
          continue;
        }
        value.updated = nowText;
        const current = getMember(properties, key);
        if (isRecord(current)) {
          for (const member of Object.keys(value)) setMember(current, member, value[member]);
        } else {
          setMember(properties, key, value);
        }
      }
    }
    properties.updated = now;
  }
}

const twoDigits = (n) => String(n).padStart(2, '0');

// A message record keeps the text as received. Its indented text and parsed members are derived from that
// text when read: a full history of parsed bodies and their re-prints would cost several times the text.
// Derived values are kept for the last records read (those on screen), and for the record being routed.
// The text: whole, or (once kept in a history) as its differences from a base text (RECORD_BASE).
const RECORD_TEXT = Symbol('text');
const RECORD_BASE = Symbol('base');
// The record as all code sees it, through the handler below: the key of its derived values, and the one
// receiver for which the handler needs to ask nothing about how a member is described.
const RECORD_SELF = Symbol('self');
// The time of receipt in milliseconds, when it was given as a date; the date itself is made when read.
const RECORD_TIME = Symbol('time');
// The time text that the property merge wrote into the record members of the body's data.
const RECORD_STAMP = Symbol('stamp');
const BODY_MEMBERS = ['data', 'type', 'did', 'mid'];
const DERIVED_LIMIT = 128;

// The record just made: its text and parsed body, the very value the routing hands to the device model.
const routedRecord = (key, text, body, time) => ({ key, text, body, printed: undefined, time });
let routed = routedRecord(null);

// Derived values by record, oldest read first.
const derived = new Map();

// A device sends much the same report again and again: a kept text is stored as the segments in which it
// differs from the text of an earlier record of the same topic, its base (a segment ends after each
// , : { } [ ] or at the end), where that is much shorter than the text. Other texts are kept whole and
// serve as the base of later ones. Texts shorter than PATCH_MIN_TEXT are kept whole, so a text kept as
// differences is always longer than its title.
const PATCH_MIN_TEXT = 256;
const PATCH_MAX_SHARE = 0.25;

function segmentEnd(text, from) {
  let i = from;
  while (i < text.length) {
    const c = text.charCodeAt(i++);
    if (c === 44 || c === 58 || c === 123 || c === 125 || c === 91 || c === 93) break;
  }
  return i;
}

function sameSegment(text, from, to, base, baseFrom, baseTo) {
  if (to - from !== baseTo - baseFrom) return false;
  for (let i = from, j = baseFrom; i < to; i += 1, j += 1) if (text.charCodeAt(i) !== base.charCodeAt(j)) return false;
  return true;
}

// The patch reads: the text's number of segments and ":", then for each segment that is not the base's
// segment of the same place, its place, ",", its length, ":" and the segment. Nothing where it would be long.
function patchOf(text, base) {
  const pieces = [''];
  let length = 0;
  let place = 0;
  for (let i = 0, j = 0; i < text.length; place += 1) {
    const end = segmentEnd(text, i);
    const baseEnd = segmentEnd(base, j);
    if (!sameSegment(text, i, end, base, j, baseEnd)) {
      const segment = text.slice(i, end);
      const head = `${place},${segment.length}:`;
      length += head.length + segment.length;
      if (length > text.length * PATCH_MAX_SHARE) return undefined;
      pieces.push(head, segment);
    }
    i = end;
    j = baseEnd;
  }
  pieces[0] = `${place}:`;
  // Joined into a text of its own, which holds on to no part of the received one.
  return pieces.join('');
}

function patchedText(base, patch) {
  const pieces = [];
  let at = patch.indexOf(':');
  const count = Number(patch.slice(0, at));
  at += 1;
  let next = -1;
  let nextLength = 0;
  const readEntry = () => {
    if (at >= patch.length) {
      next = -1;
      return;
    }
    const comma = patch.indexOf(',', at);
    const colon = patch.indexOf(':', comma);
    next = Number(patch.slice(at, comma));
    nextLength = Number(patch.slice(comma + 1, colon));
    at = colon + 1;
  };
  readEntry();
  // Runs of the base's own segments are copied whole.
  let runStart = 0;
  for (let place = 0, j = 0; place < count; place += 1) {
    const baseEnd = segmentEnd(base, j);
    if (place === next) {
      pieces.push(base.slice(runStart, j), patch.slice(at, at + nextLength));
      at += nextLength;
      runStart = baseEnd;
      readEntry();
    }
    j = baseEnd;
    if (place === count - 1 && runStart < j) pieces.push(base.slice(runStart, j));
  }
  return pieces.join('');
}

// The number written in `text` from `from` up to the character `end`; it is read where `readTo` stops.
let readTo = 0;
function numberAt(text, from, end) {
  let value = 0;
  let i = from;
  for (let c = text.charCodeAt(i); c !== end; c = text.charCodeAt(++i)) value = value * 10 + c - 48;
  readTo = i + 1;
  return value;
}

// Where the segments of the base that a title was last made from end, as far as titles have asked: the
// records of a history share their base, and the message list draws their titles one after the other.
let startBase;
const startEnds = [];

// Where the base's segment `place` begins, or `limit` when that is further on.
function baseSegmentStart(base, place, limit) {
  if (base !== startBase) {
    startBase = base;
    startEnds.length = 0;
  }
  while (startEnds.length < place) {
    const last = startEnds.length === 0 ? 0 : startEnds[startEnds.length - 1];
    if (last >= limit) return limit;
    startEnds.push(segmentEnd(base, last));
  }
  return place === 0 ? 0 : Math.min(startEnds[place - 1], limit);
}

// The first `length` characters of the text that a patch makes of its base (all of it when shorter), made
// from the patch's first entries and the base's segments before them alone. The text so far is `start`
// followed by the base's own segments from `from` on.
function patchedStart(base, patch, length) {
  let at = patch.indexOf(':') + 1;
  let start = '';
  let from = 0;
  while (at < patch.length) {
    const place = numberAt(patch, at, 44);
    const placeLength = numberAt(patch, readTo, 58);
    at = readTo;
    const left = length - start.length;
    const upTo = baseSegmentStart(base, place, from + left);
    if (upTo - from >= left) return start + base.slice(from, from + left);
    start += base.slice(from, upTo) + patch.slice(at, at + placeLength);
    if (start.length >= length) return start.slice(0, length);
    at += placeLength;
    from = baseSegmentStart(base, place + 1, Infinity);
  }
  const count = numberAt(patch, 0, 58);
  return start + base.slice(from, baseSegmentStart(base, count, from + length - start.length));
}

// The decoder's text may live outside the JS heap, in the browser engine's own string store, where each one
// takes more than its bytes; a text kept whole is a copy made on the JS heap instead.
function keepText(message, earlier) {
  if (!isMessageRecord(message)) return;
  const text = message[RECORD_TEXT];
  const base = earlier !== undefined && isMessageRecord(earlier) ? earlier[RECORD_BASE] ?? earlier[RECORD_TEXT] : undefined;
  const patch = base !== undefined && text.length >= PATCH_MIN_TEXT ? patchOf(text, base) : undefined;
  if (patch === undefined) {
    message[RECORD_TEXT] = JSON.parse(JSON.stringify(text));
  } else {
    message[RECORD_TEXT] = patch;
    message[RECORD_BASE] = base;
  }
}

// A record made by QelMessage, not some other object in a history.
const isMessageRecord = (value) => value[RECORD_SELF] !== undefined;

// The text as received.
function receivedText(record) {
  const entry = derivedOf(record);
  if (entry.text === undefined) {
    const base = record[RECORD_BASE];
    entry.text = base === undefined ? record[RECORD_TEXT] : patchedText(base, record[RECORD_TEXT]);
  }
  return entry.text;
}

// The text as received cut to its first characters for a title, followed by "..." when it is longer. A text
// kept as differences is longer than a title, and only as much of it is made as the title shows.
function titleOf(record) {
  const base = record[RECORD_BASE];
  if (base !== undefined) return `${patchedStart(base, record[RECORD_TEXT], TITLE_LENGTH)}...`;
  const text = record[RECORD_TEXT];
  return text.length > TITLE_LENGTH ? `${text.substring(0, TITLE_LENGTH)}...` : text;
}

function parseBody(record) {
  const body = JSON.parse(receivedText(record));
  const stamp = record[RECORD_STAMP];
  const data = isRecord(body) ? getMember(body, 'data') : undefined;
  if (stamp !== undefined && isRecord(data)) {
    for (const key of Object.keys(data)) if (isRecord(data[key])) data[key].updated = stamp;
  }
  return body;
}

// The body written back with four blanks per level; a body nested too deep to print stays as received.
function printBody(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 4);
  } catch {
    return text;
  }
}

function derivedOf(record) {
  const key = record[RECORD_SELF];
  if (routed.key === key) return routed;
  let entry = derived.get(key);
  if (entry) {
    derived.delete(key);
  } else {
    entry = { text: undefined, body: undefined, printed: undefined, time: undefined };
    if (derived.size >= DERIVED_LIMIT) derived.delete(derived.keys().next().value);
  }
  derived.set(key, entry);
  return entry;
}

function bodyOf(record) {
  const entry = derivedOf(record);
  if (entry.body === undefined) entry.body = parseBody(record);
  return entry.body;
}

// How each derived member is read from a record's object.
const DERIVED_READS = {};

// What the record shows for a derived member: an own enumerable accessor, so that it lists, copies and
// writes to JSON as a plain member would; writing one makes it a plain member.
function derivedField(name, read) {
  DERIVED_READS[name] = read;
  return {
    enumerable: true,
    configurable: true,
    get() {
      return read(this);
    },
    set(value) {
      Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
    },
  };
}

const DERIVED_FIELDS = {
  message: derivedField('message', (record) => {
    const entry = derivedOf(record);
    if (entry.printed === undefined) entry.printed = printBody(receivedText(record));
    return entry.printed;
  }),
  time: derivedField('time', (record) => {
    const entry = derivedOf(record);
    if (entry.time === undefined) entry.time = new Date(record[RECORD_TIME]);
    return entry.time;
  }),
  // Made from the start of the stored text alone and kept nowhere: a drawing of a long history's titles
  // neither rebuilds its texts nor pushes the values of the records on screen out of those kept.
  title: derivedField('title', titleOf),
  ...Object.fromEntries(BODY_MEMBERS.map((name) => [name, derivedField(name, (record) => getMember(bodyOf(record), name))])),
};

// A record is a plain object of its own seen through this handler. The object holds the hidden members and,
// in place of each derived member, the stand-in DERIVED: an accessor of its own on every record of a full
// history costs more than the text that it derives from. The handler reads a stand-in as the derived value
// and describes it as the accessor above, and describes a hidden member as not enumerable (so copies leave
// it out); everything else goes to the object as it would on a plain one, with the record itself as the
// receiver, so that a refused write or definition reports what it would there and accessors see the record.
// Before a member is defined, the object takes it as it is described wherever the definition could fix the
// difference: a stand-in becomes its accessor, a hidden member not enumerable once it is made permanent.
// Only that member, and only then: a change of a member's attributes can give a record a shape of its own in
// the engine, which costs more than the record, and a write through another receiver (a reactive proxy of
// the page) arrives as a definition.
const DERIVED = Symbol('derived');
const HIDDEN_MEMBERS = [RECORD_TEXT, RECORD_BASE, RECORD_SELF, RECORD_STAMP, RECORD_TIME];

function settleDescription(record, key, definition) {
  if (Reflect.getOwnPropertyDescriptor(record, key)?.value === DERIVED) Object.defineProperty(record, key, DERIVED_FIELDS[key]);
  else if (definition.configurable === false && HIDDEN_MEMBERS.includes(key)) Object.defineProperty(record, key, { enumerable: false });
}

const RECORD_VIEW = {
  get(record, key, receiver) {
    const value = Reflect.get(record, key, receiver);
    return value === DERIVED ? DERIVED_READS[key](record) : value;
  },
  set(record, key, value, receiver) {
    const own = Reflect.getOwnPropertyDescriptor(record, key);
    // The accessor that a stand-in is described as: its setter makes a plain member of the receiver.
    if (own?.value === DERIVED) {
      DERIVED_FIELDS[key].set.call(receiver, value);
      return true;
    }
    // A data member written through the record itself: the record would describe it as the object does and
    // take the new value as the object would, so the object is written directly.
    if (own?.writable !== undefined && receiver === record[RECORD_SELF]) return Reflect.set(record, key, value);
    return Reflect.set(record, key, value, receiver);
  },
  getOwnPropertyDescriptor(record, key) {
    const descriptor = Reflect.getOwnPropertyDescriptor(record, key);
    if (descriptor?.value === DERIVED) return DERIVED_FIELDS[key];
    if (descriptor && HIDDEN_MEMBERS.includes(key)) descriptor.enumerable = false;
    return descriptor;
  },
  defineProperty(record, key, definition) {
    settleDescription(record, key, definition);
    return Reflect.defineProperty(record, key, definition);
  },
};

export class QelMessage {
  constructor(topic, message, time) {
    const record = new Proxy(this, RECORD_VIEW);
    this[RECORD_TEXT] = message;
    this[RECORD_BASE] = undefined;
    this[RECORD_SELF] = record;
    this[RECORD_STAMP] = undefined;
    const isDate = time instanceof Date && Object.getPrototypeOf(time) === Date.prototype;
    this[RECORD_TIME] = isDate ? time.getTime() : undefined;
    let body;
    try {
      body = JSON.parse(message);
    } catch {
      body = null;
    }
    if (body === null) {
      this.message = message;
    } else {
      this.message = DERIVED;
      routed = routedRecord(record, message, body, isDate ? time : undefined);
    }
    this.time = isDate ? DERIVED : time;
    this.topic = topic;
    this.title = DERIVED;
    if (body !== null) {
      if (isRecord(body)) for (const name of BODY_MEMBERS) if (hasOwn(body, name)) this[name] = DERIVED;
      this.isShow = true;
    }
    return record;
  }

  getTimeString() {
    if (!this.time) return '';
    const t = new Date(this.time);
    if (Number.isNaN(t.getTime())) return '';
    return `${twoDigits(t.getMonth() + 1)}-${twoDigits(t.getDate())} ` +
      `${twoDigits(t.getHours())}:${twoDigits(t.getMinutes())}:${twoDigits(t.getSeconds())}`;
  }
}

// After routing, the record derives its body from its text again; the property merge stamped the record
// members of the body's data in place, and the record keeps that stamp to derive the same value.
function routingDone(message, stamped) {
  if (!isMessageRecord(message)) return;
  if (stamped) {
    const data = message.data;
    if (isRecord(data)) {
      const member = Object.keys(data).find((key) => isRecord(data[key]));
      if (member !== undefined) message[RECORD_STAMP] = data[member].updated;
    }
  }
  if (routed.key === message[RECORD_SELF]) routed = routedRecord(null);
}

// ---------------------------------------------------------------------------------------------------------
// The battery alarm code

// byte, shift, width, key, title; in the order of the alarm record.
const ALARM_FIELDS = [
  [0, 7, 1, 'chargeContactor1NAdhesion', '充负1继电器粘连故障'],
  [0, 6, 1, 'chargeContactor1PAdhesion', '充正1继电器粘连故障'],
  [0, 5, 1, 'mainContactorNAdhesion', '主负继电器粘连故障'],
  [0, 4, 1, 'mainContactorPAdhesion', '主正继电器粘连故障'],
  [1, 3, 1, 'heatingContactor2Adhesion', '加热 2 继电器粘连故障'],
  [1, 2, 1, 'heatingContactor1Adhesion', '加热 1 继电器粘连故障'],
  [1, 1, 1, 'chargeContactor2NAdhesion', '充负 2 继电器粘连故障'],
  [1, 0, 1, 'chargeContactor2PAdhesion', '充正 2 继电器粘连故障'],
  [3, 7, 1, 'mainContactorNCannotClose', '主负继电器无法闭合报警'],
  [3, 6, 1, 'mainContactorPCannotClose', '主正继电器无法闭合报警'],
  [3, 4, 2, 'rechargeOverCurrent', '回充电流超限故障'],
  [3, 3, 1, 'branchBreakFault', '支路断路故障'],
  [3, 2, 1, 'accessoryContactorAdhesion', '附件继电器粘连故障'],
  [4, 7, 1, 'powerSupply24VAbnormal', 'BMS 24V 供电异常报警'],
  [4, 6, 1, 'thermalManagementSystem', '热管理系统故障'],
  [4, 5, 1, 'heatingContactorCannotClose', '加热膜或 TMS 接触器无法闭合故障'],
  [4, 4, 1, 'heatingContactorCannotOpen', '加热膜或 TMS 接触器无法断开故障'],
  [4, 3, 1, 'chargeContactor2NCannotClose', '直流充电 2 负继电器无法闭合报警'],
  [4, 2, 1, 'chargeContactor1NCannotClose', '直流充电 1 负继电器无法闭合报警'],
  [4, 1, 1, 'chargeContactor2PCannotClose', '直流充电 2 正继电器无法闭合报警'],
  [4, 0, 1, 'chargeContactor1PCannotClose', '直流充电 1 正继电器无法闭合报警'],
  [5, 1, 2, 'socketOverTemperature', '充电插座过温报警'],
  [5, 0, 1, 'packSelfProtection', '电池包自保护报警'],
  [7, 6, 2, 'packUnderVoltage', 'PACK 欠压报警'],
  [7, 4, 2, 'packOverVoltage', 'PACK 过压报警'],
  [7, 2, 2, 'cellOverTemperature', '电芯温度过高报警'],
  [7, 0, 2, 'cellTemperatureDifference', '电芯温差异常报警'],
  [8, 6, 2, 'insulationAlarm', '绝缘报警'],
  [8, 4, 2, 'cellUnderVoltage', '单体电压欠压报警'],
  [8, 2, 2, 'cellOverVoltage', '单体电压过高报警'],
  [8, 0, 2, 'overDischarging', 'SOC 过低报警'],
  [9, 6, 2, 'cellUnderTemperature', '电芯温度过低报警'],
  [9, 4, 2, 'overDischargeCurrent', '放电电流过大报警'],
  [9, 2, 2, 'overChargeCurrent', '充电电流过大报警'],
  [9, 0, 2, 'cellVoltageDifference', '单体压差过大'],
  [10, 7, 1, 'systemMismatch', 'BMS 系统不匹配报警'],
  [10, 6, 1, 'internalCommunicationFault', 'BMS 内部通讯故障'],
  [10, 5, 1, 'socSuddenChange', 'SOC 跳变报警'],
  [10, 4, 1, 'overCharging', 'SOC 过高报警 '],
  [10, 2, 2, 'hardwareFault', 'BMS 硬件故障'],
  [10, 0, 2, 'branchVoltageDifference', '支路压差过大报警'],
  [11, 2, 1, 'fireAlarm', '火灾报警'],
  [11, 1, 1, 'smokeAlarm', '烟雾报警'],
  [11, 0, 1, 'hvInterlock', '高压互锁报警'],
];

function hexToUint8Array(hexString) {
  if (hexString === null || hexString === undefined) return undefined;
  if (typeof hexString !== 'string') throw new TypeError(`error code is a ${typeof hexString}, not a text`);
  const hex = hexString.replace(/\s/g, '');
  if (hex.length % 2 !== 0) throw new Error('十六进制字符串长度必须为偶数');
  const bytes = new Uint8Array(hex.length / 2);
  // parseInt reads a sign and the leading hex digits; the array reduces it modulo 256, and no digit gives 0.
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(hex.substring(2 * i, 2 * i + 2), 16);
  return bytes;
}

function parseDeviceAlarms(errorCode) {
  try {
    const bytes = hexToUint8Array(errorCode);
    if (!bytes) return {};
    const checkBit = (index, bit, count) => {
      if (index >= bytes.length) return 0;
      if (count === 1) return (bytes[index] >> bit) & 1;
      if (count === 2) return (bytes[index] >> bit) & 3;
      return 0;
    };
    const alarms = {};
    for (const [index, bit, count, key] of ALARM_FIELDS) alarms[key] = checkBit(index, bit, count);
    return alarms;
  } catch (error) {
    console.error('parseDeviceAlarms:', error);
    return {};
  }
}

export function getAlarmSchema() {
  const schema = {};
  for (const [, , , key, title] of ALARM_FIELDS) schema[key] = { title };
  schema.updated = { title: '最后更新时间' };
  return schema;
}

// ---------------------------------------------------------------------------------------------------------
// Display schemas

// Rows of [key, title, unit?]; a unit of '' is kept as the empty text.
const SCHEMA_ROWS = {
  deviceConfig: [
    ['zolk.charge_enabled', '充电使能'],
    ['zolk.charge_limit', '充电限制', '%'],
    ['zolk.wakeup_interval', '唤醒间隔', 's'],
    ['device.name', '设备名称'],
    ['remote.publish_interval', '发布间隔', 's'],
    ['updated', '更新时间'],
  ],
  deviceInfo: [
    ['deviceId', '设备 ID'],
    ['firmwareVersion', '固件版本'],
    ['hardwareVersion', '硬件版本'],
    ['iccid', 'ICCID'],
    ['id', '设备 ID'],
    ['imei', 'IMEI'],
    ['manufacturer', '制造商'],
    ['memoryTotal', '内存总容量', 'B'],
    ['model', '模型'],
    ['name', '设备名称'],
    ['serialNumber', '序列号'],
    ['type', '设备类型'],
    ['updated', '更新时间'],
    ['uptime', '运行时间', 'ms'],
  ],
  deviceStatus: [
    ['maxUsed', '最大已用内存容量', 'B'],
    ['signal', '信号强度'],
    ['total', '内存总容量', 'B'],
    ['updated', '更新时间'],
    ['uptime', '运行时间', 'ms'],
    ['used', '已用内存容量', 'B'],
  ],
  firmwareStatus: [
    ['progress', '更新进度', '%'],
    ['result', '更新结果'],
    ['state', '更新状态'],
    ['updated', '更新时间'],
    ['url', '固件地址'],
    ['version', '固件版本'],
  ],
  battery: [
    ['id', '电池 ID'],
    ['ratedCapacity', '电池额定容量', 'kWh'],
    ['ratedVoltage', '电池额定电压', 'V'],
    ['ratedEnergy', '电池额定能量', 'kWh'],
    ['coolingType', '冷却类型'],
    ['batteryType', '电池类型'],
    ['mainContactorN', '主负继电器'],
    ['mainContactorP', '主正继电器'],
    ['chargeContactor1P', '充正1继电器'],
    ['chargeContactor1N', '充负1继电器'],
    ['chargeContactor2P', '充正2继电器'],
    ['chargeContactor2N', '充负2继电器'],
    ['prechargeContactor', '预充继电器'],
    ['accessoryContactor', '附件继电器'],
    ['packCount', '电池包数量'],
    ['cellCount', '电池单元数量'],
    ['probeCount', '电池探针数量'],
    ['errorCode', '错误码'],
    ['balancingState', '均衡状态'],
    ['bmsState', 'BMS 状态'],
    ['alarmLevel', '报警等级'],
    ['chargeState', '充电状态'],
    ['chargeMode', '充电模式'],
    ['isPluggedIn', '是否插电'],
    ['soc', '电池状态', '%'],
    ['soh', '电池状态', '%'],
    ['current', '当前电流', 'A'],
    ['chargeCurrentLimit', '充电电流限制', 'A'],
    ['dischargeCurrentLimit', '放电电流限制', 'A'],
    ['rp', '正极绝缘值', 'kohm'],
    ['rn', '负极绝缘值', 'kohm'],
    ['voltage', '电池电压', 'V'],
    ['busVoltage', '总线电压', 'V'],
    ['maxTemperature', '电池最大温度', '°C'],
    ['minTemperature', '电池最小温度', '°C'],
    ['avgTemperature', '电池平均温度', '°C'],
    ['maxTemperatureNo', '电池最大温度NO', ''],
    ['minTemperatureNo', '电池最小温度NO', ''],
    ['maxVoltageNo', '电池最大电压NO', ''],
    ['minVoltageNo', '电池最小电压NO', ''],
    ['maxVoltage', '电池最大电压', 'V'],
    ['minVoltage', '电池最小电压', 'V'],
    ['avgVoltage', '电池平均电压', 'V'],
    ['updated', '最后更新时间'],
  ],
  location: [
    ['lng', '经度', '°'],
    ['lat', '纬度', '°'],
    ['altitude', '海拔', 'm'],
    ['heading', '方向', '°'],
    ['speed', '车速', 'km/h'],
    ['state', '状态'],
    ['accuracy', '定位精度', 'm'],
    ['location', '位置'],
    ['updated', '最后更新时间'],
  ],
  vehicle: [
    ['vin', '车辆 VIN 号'],
    ['speed', '车速', 'km/h'],
    ['odo', '里程', 'km'],
    ['gear', '档位'],
    ['handbrake', '手刹状态'],
    ['updated', '最后更新时间'],
  ],
  energy: [
    ['chargeSum', '充电总电量', 'kWh'],
    ['dischargeSum', '放电总电量', 'kWh'],
    ['chargeEnergy', '当前充电电量', 'kWh'],
    ['rechargeSum', '回充总电量', 'kWh'],
    ['swapSum', '换电总电量', 'kWh'],
    ['plugInChargeSum', '插电充电总电量', 'kWh'],
    ['updated', '最后更新时间'],
  ],
  limit: [
    ['chargeLimit', '充电限制', '%'],
    ['voltageLimit', '电压限制', 'V'],
    ['dischargeLimit', '放电限制', '%'],
    ['updated', '最后更新时间'],
  ],
};

function buildSchema(rows) {
  const schema = {};
  for (const [key, title, unit] of rows) schema[key] = unit === undefined ? { title } : { title, unit };
  return schema;
}

export function getThingSchemas() {
  const schemas = {};
  for (const name of Object.keys(SCHEMA_ROWS)) schemas[name] = buildSchema(SCHEMA_ROWS[name]);
  return schemas;
}

export function getThingSchema(type) {
  const schemas = getThingSchemas();
  return typeof type === 'string' && hasOwn(schemas, type) ? schemas[type] : {};
}

// ---------------------------------------------------------------------------------------------------------
// Display components (device texts are interpolated, so always shown as text)

// Shown for a value that cannot be written as text: JSON nested deeper than the engine's stack allows.
const UNPRINTABLE = '[无法显示]';

// The text of a device-supplied value for every view: a text as it is, nothing for null or absent, a record
// or list as its JSON text (indented by `indent` blanks), anything else in its usual text form. Never
// throws, so one odd value cannot stop a view from drawing.
export function printValue(value, indent = 0) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  try {
    return typeof value === 'object' ? JSON.stringify(value, null, indent) : String(value);
  } catch {
    return UNPRINTABLE;
  }
}

export const QelDescriptionCard = {
  props: {
    properties: { type: Array, default: () => [] },
  },
  methods: {
    formatStatusValue(property) {
      if (!property) return '--';
      const value = property.value;
      if (value === undefined || value === null || value === '') return '--';
      return printValue(value, 2);
    },
  },
  template:
    '<ul class="description-list mb-3">' +
    '<li v-for="(property, index) in properties" :key="index">' +
    '<div class="label"><label class="name">{{ property.name }}</label><label class="title">{{ property.title }}</label></div>' +
    '<div class="value"><span>{{ formatStatusValue(property) }}</span><span>{{ property.unit }}</span></div>' +
    '</li>' +
    '</ul>',
};

export const QelMessageCard = {
  props: {
    message: { type: Object, required: true },
  },
  data() {
    return { expand: false };
  },
  methods: {
    onMessageClick() {
      this.expand = true;
    },
  },
  template:
    '<div class="navbar-item" @click="onMessageClick">' +
    '<header><span>{{ message.topic }}</span>' +
    '<button v-if="expand" type="button" class="btn btn-sm" @click.stop="expand = false">收起</button></header>' +
    '<main>{{ expand ? message.message : message.title }}</main>' +
    '<footer>{{ message.getTimeString() }}</footer>' +
    '</div>',
};
