// The serial terminal: one device's console over Web Serial in an xterm emulator, with preset and custom
// commands and a settings dialog that writes the device's settings as console commands.
import { FitAddon } from '../libs/xterm-addon-fit.js';
import { config } from './config.js?v=@ZOLK_PAGE_VERSION@';

const SERIAL_INFO_KEY = 'tty.serial.info';
const COMMANDS_KEY = 'tty.commands';
const CONFIG_VALUES_KEY = 'tty.config.values';
// Never stored, and the command that carries it is never logged.
const PASSWORD_KEY = 'remote.password';

const BAUD_RATE = 115200;
const REOPEN_INTERVAL_MS = 1000;
const FIT_DELAY_MS = 200;
const BATCH_INTERVAL_MS = 100;
const NOTICE_NAME = 'Terminal';
const NO_WEB_SERIAL = '此浏览器不支持 Web Serial，无法打开串口';

const LINE_BYTES = 1024;
const BLOCK_LINES = 1024;
const BLOCK_BEGIN = '-----BEGIN CONFIG-----';
const BLOCK_END = '-----END CONFIG-----';
const LINE_FEED = 0x0a;
const CARRIAGE_RETURN = '\r';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

// A line can only be a marker when its first character after blanks is "-" (or a non-ASCII character,
// which may be a wide blank). Lines outside a block need no decoding otherwise.
function mayBeMarker(bytes) {
  for (let i = 0; i < bytes.length; i++) {
    const byte = bytes[i];
    if (byte === 0x20 || (byte >= 0x09 && byte <= 0x0d)) continue;
    return byte === 0x2d || byte >= 0x80;
  }
  return false;
}

// Cuts the device's bytes into lines in one fixed buffer and collects the configuration block that the
// device prints between its marker lines. One per connection.
class ConsoleLines {
  constructor(onBlock) {
    this.buffer = new Uint8Array(LINE_BYTES);
    this.length = 0;
    this.block = null; // lines held since a begin marker, or null outside a block
    this.onBlock = onBlock;
  }

  push(bytes) {
    let start = 0;
    while (start < bytes.length) {
      const feed = bytes.indexOf(LINE_FEED, start);
      const end = feed < 0 ? bytes.length : feed;
      this.append(bytes, start, end);
      if (feed >= 0) {
        this.onLine(this.buffer.subarray(0, this.length));
        this.length = 0;
      }
      start = end + 1;
    }
  }

  // Appends bytes[start, end) as if byte by byte, the buffer being emptied each time it fills up:
  // a line longer than the buffer keeps what follows its last full buffer.
  append(bytes, start, end) {
    const total = this.length + (end - start);
    if (total < LINE_BYTES) {
      this.buffer.set(bytes.subarray(start, end), this.length);
      this.length = total;
      return;
    }
    const kept = total % LINE_BYTES;
    this.buffer.set(bytes.subarray(end - kept, end), 0);
    this.length = kept;
  }

  onLine(bytes) {
    if (!this.block && !mayBeMarker(bytes)) return;
    const line = decoder.decode(bytes).trim();
    if (line === BLOCK_BEGIN) {
      this.block = [];
    } else if (line === BLOCK_END) {
      if (this.block) this.onBlock(this.takeBlock());
    } else if (this.block) {
      this.block.push(line);
      if (this.block.length > BLOCK_LINES) this.block = null;
    }
  }

  takeBlock() {
    const values = new Map();
    for (const line of this.block) {
      const sign = line.indexOf('=');
      if (sign > 0) values.set(line.slice(0, sign), line.slice(sign + 1));
    }
    this.block = null;
    // fromEntries makes own properties, so a key such as "__proto__" stays a key.
    return Object.fromEntries(values);
  }
}

const template = `
<div class="app-main terminal-main">
  <div class="terminal-warp">
    <header>
      <h3 class="left-title">控制终端</h3>
      <div class="right-actions">
        <button type="button" class="btn btn-default" @click="onConsoleSelectClick()"><i class="bi bi-list"></i> 选择</button>
        <button type="button" class="btn btn-default" @click="onConsoleOpenClick()"><i class="bi bi-terminal"></i> 打开</button>
        <button type="button" class="btn btn-default" @click="onConsoleCloseClick()"><i class="bi bi-trash"></i> 关闭</button>
        <button type="button" class="btn btn-default" @click="onTerminalClearClick()"><i class="bi bi-x-circle"></i> 清屏</button>
      </div>
    </header>
    <div id="terminal" class="terminal-block" ref="terminal"></div>
  </div>
  <div class="right-sidebar">
    <header class="right-header">
      <h3>调试面板</h3>
      <div class="right-actions">串口{{ getSerialPortInfoString() }} {{ state }}</div>
    </header>
    <section class="right-toolbar">
      <div>
        <button type="button" class="btn btn-default" @click="onConfigClick()"><i class="bi bi-gear"></i> 配置参数</button>
        <button type="button" class="btn btn-default" @click="onDeviceSetTime()"><i class="bi bi-alarm"></i> 同步时间</button>
        <button type="button" class="btn btn-default" @click="onConsoleSend('reboot')"><i class="bi bi-bootstrap-reboot"></i> 重启设备</button>
      </div>
    </section>
    <div class="right-body">
      <template v-if="currentTab === 'command'">
        <section v-for="(group, index) in commandGroups" :key="index">
          <header class="group-header">{{ group.title }}</header>
          <div v-if="group.commands">
            <a v-for="(entry, at) in group.commands" :key="at" class="m-1" type="button" :title="entry.command" @click="onConsoleSend(entry.command)">{{ entry.title }}</a>
          </div>
        </section>
      </template>
      <section v-else-if="currentTab === 'switch'">
        <header class="group-header">开关量</header>
        <div v-for="(entry, index) in switchs" :key="index" class="d-flex justify-content-between align-items-center">
          <label>{{ entry.title }}</label>
          <div>
            <a class="m-1" type="button" @click="onConsoleSend(entry.close)">闭合</a>
            <a class="m-1" type="button" @click="onConsoleSend(entry.open)">断开</a>
          </div>
        </div>
      </section>
      <section v-else-if="currentTab === 'customize'">
        <header class="group-header">
          <h6>自定义命令</h6>
          <button type="button" class="btn btn-sm btn-default" @click="onCommandsEdit()"><i class="bi bi-pencil-square"></i> 编辑</button>
        </header>
        <div>
          <a v-for="(entry, index) in commandElements" :key="index" class="m-1" type="button" @click="onConsoleSend(entry.command)">{{ entry.title }}</a>
        </div>
      </section>
    </div>
    <footer class="right-footer">
      <div>
        <a type="button" :class="{ active: currentTab === 'command' }" @click="onTabClick('command')">常用命令</a>
        <a type="button" :class="{ active: currentTab === 'switch' }" @click="onTabClick('switch')">开关量</a>
        <a type="button" :class="{ active: currentTab === 'customize' }" @click="onTabClick('customize')">自定义命令</a>
      </div>
    </footer>
  </div>
  <section class="modal" tabindex="-1" ref="editDialog">
    <div class="modal-dialog modal-lg modal-dialog-scrollable">
      <div class="modal-content">
        <div class="modal-header">
          <h5 class="modal-title">修改配置参数</h5>
          <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
        </div>
        <div class="modal-body">
          <form @submit.prevent>
            <div class="row">
              <div v-for="element in configElements" :key="element.key" class="col-3 mb-3">
                <label class="form-label">{{ element.title }}</label>
                <input class="form-control" :type="element.key === '${PASSWORD_KEY}' ? 'password' : 'text'" autocomplete="off"
                  :value="getConfigValue(element)" @change="onConfigChange(element, $event)">
              </div>
            </div>
          </form>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn btn-secondary" data-bs-dismiss="modal">取消</button>
          <button type="button" class="btn btn-primary" @click="onConfigSubmit()">提交</button>
        </div>
      </div>
    </div>
  </section>
  <section class="modal" tabindex="-1" ref="commandsDialog">
    <div class="modal-dialog modal-dialog-scrollable">
      <div class="modal-content">
        <div class="modal-header">
          <h5 class="modal-title">自定义命令</h5>
          <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
        </div>
        <div class="modal-body">
          <form @submit.prevent>
            <textarea class="form-control" rows="20" v-model="commands"></textarea>
          </form>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn btn-secondary" data-bs-dismiss="modal">关闭</button>
          <button type="button" class="btn btn-primary" @click="onCommandsSubmit()">保存</button>
        </div>
      </div>
    </div>
  </section>
</div>`;

export const TerminalBlock = {
  template,

  data() {
    return {
      state: 'init',
      serialPortInfo: {},
      configValues: {},
      configElements: [],
      commandGroups: [],
      switchs: [],
      commands: null,
      commandElements: [],
      currentTab: 'command',
    };
  },

  watch: {
    commands(text) {
      this.commandElements = typeof text === 'string' && text
        ? text.split('\n').map((line) => line.trim()).filter((line) => line)
          .map((line) => ({ command: line, title: line }))
        : [];
    },
  },

  created() {
    // Plain fields: the port, its streams, the emulator and the dialogs are not shown, so not reactive.
    this.serialPort = null;
    this.serialPortReader = null;
    this.serialPortWriter = null;
    this.xterm = null;
    this.fitAddon = null;
    this.terminalTimer = null;
    this.resizeDelay = null;
    this.terminalLineOpen = false; // the device's last output left the cursor inside a line
    this.onSerialPortDisconnect = null;
    this.connecting = false;
    // Presses of "关闭" so far: a connect attempt that sees the count change while it waits has been
    // overtaken by a close, and the close wins.
    this.closeCount = 0;
    // While a port's open is pending: settles once that attempt has handed over or dropped the port.
    this.portOpening = null;
    this.commandsDialog = null;
    this.editDialog = null;
  },

  mounted() {
    this.onInit();
  },

  methods: {
    onInit() {
      this.serialPortInfo = this.getSerialInfoRecord() ?? {};
      this.serialPort = null;
      this.serialPortReader = null;
      this.serialPortWriter = null;
      this.xterm = null;
      this.onTerminalInit();
      this.onConfigInit();
      this.onCommandsInit();
    },

    // ---- emulator ----

    onTerminalInit() {
      if (this.xterm) return;
      const fontSize = parseFloat(window.getComputedStyle(document.documentElement).fontSize) || 14;
      const xterm = new Terminal({
        convertEol: true,
        fontFamily: 'Consolas, courier-new, courier, monospace',
        fontSize,
      });
      this.fitAddon = new FitAddon();
      xterm.loadAddon(this.fitAddon);
      xterm.open(this.$refs.terminal);
      xterm.onData((data) => this.onTerminalData(data));
      window.addEventListener('resize', () => this.onTerminalFit());
      this.xterm = xterm;
      this.fitAddon.fit();
      this.onTerminalClearClick();
      this.onTerminalFit();
    },

    // A burst of resize events gives one fit, FIT_DELAY_MS after the last.
    onTerminalFit() {
      this.$nextTick(() => {
        clearTimeout(this.resizeDelay);
        this.resizeDelay = setTimeout(() => this.fitAddon.fit(), FIT_DELAY_MS);
      });
    },

    async onTerminalData(data) {
      const writer = this.getSerialWriter();
      if (!writer) return;
      try {
        await writer.write(encoder.encode(data));
      } catch (error) {
        console.log('terminal:', error.name, error.message);
      }
    },

    onTerminalClearClick() {
      if (!this.xterm) return;
      this.xterm.clear();
      // A lone carriage return: the device answers with a fresh prompt.
      this.onConsoleSend('');
    },

    // A notice is a line of its own, also when the device left the cursor behind a prompt.
    onTerminalPrint(name, message) {
      if (!this.xterm) return;
      this.xterm.write(`${this.terminalLineOpen ? '\r\n' : ''}${name}: ${message}\r\n`);
      this.terminalLineOpen = false;
    },

    // ---- port ----

    getStorageValue(name) {
      try {
        const text = window.localStorage.getItem(name);
        return text === null ? undefined : JSON.parse(text);
      } catch {
        return undefined;
      }
    },

    // The remembered port's identification record; anything but a JSON object counts as none.
    getSerialInfoRecord() {
      const info = this.getStorageValue(SERIAL_INFO_KEY);
      return isRecord(info) ? info : undefined;
    },

    getSerialPortInfoString(info = this.serialPortInfo) {
      if (!info || !info.usbProductId) return '--';
      const vendor = info.usbVendorId || 0;
      return `${info.usbProductId.toString(16)}-${vendor.toString(16)}`.toUpperCase();
    },

    async getSerialPort(request = false) {
      try {
        const info = this.getSerialInfoRecord();
        let found;
        if (info) {
          for (const port of await navigator.serial.getPorts()) {
            const portInfo = port.getInfo();
            // Loose on purpose: a port without USB ids matches a remembered empty record.
            if (portInfo.usbProductId == info.usbProductId && portInfo.usbVendorId == info.usbVendorId) {
              found = port;
            }
          }
        }
        if (!found && request) found = await this.onConsoleSelectClick();
        return found;
      } catch (error) {
        this.onTerminalPrint(NOTICE_NAME, error.message);
        return undefined;
      }
    },

    getSerialWriter() {
      if (this.serialPortWriter) return this.serialPortWriter;
      if (!this.serialPort) return undefined;
      try {
        this.serialPortWriter = this.serialPort.writable.getWriter();
      } catch (error) {
        console.log('terminal:', error.name, error.message);
        return undefined;
      }
      return this.serialPortWriter;
    },

    // An engine without Web Serial (WebKit, for one) can never reach a port: it is said once, and the
    // port buttons do nothing more.
    hasWebSerial() {
      if (navigator.serial) return true;
      if (!this.noWebSerialTold) this.onTerminalPrint(NOTICE_NAME, NO_WEB_SERIAL);
      this.noWebSerialTold = true;
      return false;
    },

    async onConsoleSelectClick() {
      if (!this.hasWebSerial()) return undefined;
      try {
        const port = await navigator.serial.requestPort();
        window.localStorage.setItem(SERIAL_INFO_KEY, JSON.stringify(port.getInfo()));
        this.serialPortInfo = this.getSerialInfoRecord() ?? {};
        this.onTerminalPrint(NOTICE_NAME, `选择了串口: ${this.getSerialPortInfoString()}`);
        return port;
      } catch (error) {
        // The operator cancelling the chooser is no failure.
        if (error.name !== 'NotFoundError') console.log('terminal:', error.name, error.message);
        return undefined;
      }
    },

    async onConsoleOpenClick() {
      if (this.serialPort || !this.hasWebSerial()) return;
      if (!this.terminalTimer) {
        this.terminalTimer = setInterval(() => this.onConsoleTimer(), REOPEN_INTERVAL_MS);
      }
      // Only a click may show the chooser, so only this call asks for one.
      await this.onConsoleConnect(true);
    },

    onConsoleTimer() {
      if (!this.serialPort) this.onConsoleConnect(false);
    },

    async onConsoleCloseClick() {
      clearInterval(this.terminalTimer);
      this.terminalTimer = null;
      this.closeCount += 1;
      if (this.state !== 'closed') this.state = 'closing';
      // An open still pending cannot be called off: wait for it, so that the clean-up closes what it opened.
      if (this.portOpening) await this.portOpening;
      await this.onConsoleDisconnect();
    },

    async onConsoleConnect(request = false) {
      // One attempt at a time, from the search for the port to the end of the open.
      if (this.connecting) return;
      this.connecting = true;
      const closes = this.closeCount;
      let port;
      try {
        port = await this.getSerialPort(request);
      } finally {
        // "关闭" while the port was being looked for: the close wins, and nothing is opened.
        if (this.closeCount !== closes) port = undefined;
        if (!port) this.connecting = false;
      }
      if (!port) return;

      if (!this.onSerialPortDisconnect) {
        // The failing read that follows does the clean-up.
        this.onSerialPortDisconnect = () => {
          this.state = 'closed';
          this.onTerminalPrint(NOTICE_NAME, '串口连接已断开');
        };
      }
      port.addEventListener('disconnect', this.onSerialPortDisconnect);

      let settled;
      this.portOpening = new Promise((resolve) => { settled = resolve; });
      try {
        try {
          this.serialPortInfo = port.getInfo();
          this.state = 'opening';
          await port.open({ baudRate: BAUD_RATE });
        } finally {
          this.connecting = false;
          this.portOpening = null;
          settled();
        }
        this.serialPort = port;
        // "关闭" came while the open was pending: its clean-up, which runs next, closes the port held now.
        if (this.closeCount !== closes) return;
        this.state = 'opended';
        this.onTerminalPrint(NOTICE_NAME, '串口已打开');
        await this.onConsoleLoop(port);
      } catch (error) {
        console.log('terminal:', error.name, error.message);
        // A port that never opened must not report a lost connection when it is unplugged later.
        if (this.serialPort !== port) port.removeEventListener('disconnect', this.onSerialPortDisconnect);
        this.onConsoleDisconnect();
      }
    },

    async onConsoleLoop(port) {
      const reader = port.readable.getReader();
      this.serialPortReader = reader;
      const lines = new ConsoleLines((values) => {
        this.configValues = values;
      });
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          lines.push(value);
          this.xterm.write(value);
          if (value.length) this.terminalLineOpen = value[value.length - 1] !== LINE_FEED;
        }
      } finally {
        // Also after a failed read, so that closing the port finds its stream unlocked.
        reader.releaseLock();
      }
    },

    // Three steps, each on its own, so that a failing one never keeps the next from running.
    async onConsoleDisconnect() {
      const reader = this.serialPortReader;
      if (reader) {
        try {
          this.serialPortReader = null;
          this.onTerminalPrint(NOTICE_NAME, '关闭串口...');
          await reader.cancel();
        } catch (error) {
          console.log('terminal:', error.name, error.message);
        }
      }
      const writer = this.serialPortWriter;
      if (writer) {
        try {
          this.serialPortWriter = null;
          await writer.close();
        } catch (error) {
          console.log('terminal:', error.name, error.message);
        }
      }
      const port = this.serialPort;
      if (port) {
        try {
          this.serialPort = null;
          await port.close();
          port.removeEventListener('disconnect', this.onSerialPortDisconnect);
          this.onTerminalPrint(NOTICE_NAME, '串口已关闭');
        } catch (error) {
          console.log('terminal:', error.name, error.message);
          this.onTerminalPrint(NOTICE_NAME, error.message);
        }
      }
      this.state = 'init';
    },

    // Sends the text and a carriage return; with no port open it goes nowhere. `logged` false keeps the
    // text out of the browser console (the command that carries the device password).
    async onConsoleSend(text, logged = true) {
      const writer = this.getSerialWriter();
      if (!writer) return;
      const written = writer.write(encoder.encode(text + CARRIAGE_RETURN));
      if (text && logged) console.log('send:', text);
      try {
        await written;
      } catch (error) {
        console.log('terminal:', error.name, error.message);
      }
    },

    // ---- command lists ----

    onCommandsInit() {
      this.commandGroups = config.commandGroups;
      try {
        this.commands = window.localStorage.getItem(COMMANDS_KEY);
      } catch {
        this.commands = null;
      }
      this.switchs = config.switchs || [];
    },

    onTabClick(tab) {
      this.currentTab = tab;
    },

    onCommandsEdit() {
      if (!this.commandsDialog) this.commandsDialog = new bootstrap.Modal(this.$refs.commandsDialog);
      this.commandsDialog.show();
    },

    onCommandsSubmit() {
      this.commandsDialog.hide();
      try {
        window.localStorage.setItem(COMMANDS_KEY, this.commands ?? '');
      } catch (error) {
        console.log('terminal:', error.name, error.message);
      }
    },

    // ---- settings ----

    onConfigInit() {
      const stored = this.getStorageValue(CONFIG_VALUES_KEY);
      const values = isRecord(stored) ? stored : {};
      const elements = [];
      for (const [section, entries] of Object.entries(config.settings)) {
        for (const [name, entry] of Object.entries(entries)) {
          const key = `${section}.${name}`;
          elements.push({ key, title: entry.title, value: entry.value });
          if (values[key] == null) values[key] = entry.value;
        }
      }
      this.configElements = elements;
      this.configValues = values;
    },

    onConfigClick() {
      if (!this.editDialog) this.editDialog = new bootstrap.Modal(this.$refs.editDialog);
      this.editDialog.show();
    },

    getConfigValue(element) {
      return this.configValues[element.key];
    },

    onConfigChange(element, event) {
      this.configValues = { ...this.configValues, [element.key]: event.target.value };
    },

    onConfigSubmit() {
      this.editDialog.hide();
      try {
        const stored = Object.entries(this.configValues).filter(([key]) => key !== PASSWORD_KEY);
        window.localStorage.setItem(CONFIG_VALUES_KEY, JSON.stringify(Object.fromEntries(stored)));
      } catch (error) {
        console.log('terminal:', error.name, error.message);
        return;
      }
      const batch = [];
      for (const element of this.configElements) {
        const value = this.configValues[element.key];
        if (value == null || value === '') continue;
        // The device names its settings with a dot where the first underscore stands.
        batch.push({
          text: `config set ${element.key.replace('_', '.')} ${value}`,
          logged: element.key !== PASSWORD_KEY,
        });
      }
      const timer = setInterval(() => {
        const command = batch.shift();
        if (command) this.onConsoleSend(command.text, command.logged);
        else clearInterval(timer);
      }, BATCH_INTERVAL_MS);
    },

    onDeviceSetTime() {
      if (!window.confirm('确定要同步时间吗？')) return;
      this.onConsoleSend(`device settime ${Math.floor(Date.now() / 1000)}`);
    },
  },
};
