// Browser-side stand-in for Web Serial, installed before the page's scripts run (addInitScript): a
// navigator.serial whose ports sit behind a scripted device console. Headless Chromium has no serial
// ports, and the real chooser cannot be driven, so the test picks what the chooser answers.
// Errors carry the names and texts that Chromium gives for the same events.
// Driven from the test through window.__serial (see serial.mjs).
(() => {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const lost = () => new DOMException('The device has been lost.', 'NetworkError');

  // The device side: echoes what it gets, answers a command at each carriage return with its reply
  // and a prompt, and prints its settings as a configuration block on "config list".
  class Device {
    constructor(options = {}) {
      this.echo = options.echo ?? true;
      this.config = options.config ?? { 'remote.enabled': '1' };
      this.replies = options.replies ?? {};
      this.prompt = options.prompt ?? 'msh >';
      this.line = '';
    }

    receive(port, bytes) {
      const text = decoder.decode(bytes);
      for (const ch of text) {
        if (ch === '\r') {
          if (this.echo) port.emit('\r\n');
          this.run(port, this.line);
          this.line = '';
        } else {
          if (this.echo) port.emit(ch);
          this.line += ch;
        }
      }
    }

    run(port, command) {
      if (command === 'config list') {
        const lines = Object.entries(this.config).map(([k, v]) => `${k}=${v}\r\n`).join('');
        port.emit(`-----BEGIN CONFIG-----\r\n${lines}-----END CONFIG-----\r\n`);
      } else if (command in this.replies) {
        port.emit(this.replies[command]);
      }
      if (this.prompt) port.emit(this.prompt);
    }
  }

  class FakeSerialPort extends EventTarget {
    constructor(serial, id, info, device) {
      super();
      this.serial = serial;
      this.id = id;
      this.info = info;
      this.device = device;
      this.present = true;
      this.isOpen = false;
      this.refuseOpens = 0; // the next n opens fail as for a port in use
      this.closeFailure = null; // message with which close() fails
      this.holdOpens = false; // while true, each open() waits for releaseOpen(), as a slow adapter does
      this.releaseOpen = null;
      this.openCalls = [];
      this.writes = []; // each write as the bytes the device got
      this.backlog = []; // chunks of feed() not yet read
      this.drained = null;
      this._readable = null;
      this._writable = null;
      this.disconnectListeners = new Set();
    }

    addEventListener(type, listener, options) {
      if (type === 'disconnect') this.disconnectListeners.add(listener);
      super.addEventListener(type, listener, options);
    }

    removeEventListener(type, listener, options) {
      if (type === 'disconnect') this.disconnectListeners.delete(listener);
      super.removeEventListener(type, listener, options);
    }

    getInfo() {
      return { ...this.info };
    }

    get readable() {
      return this._readable;
    }

    get writable() {
      return this._writable;
    }

    async open(options) {
      this.openCalls.push(JSON.parse(JSON.stringify(options)));
      if (this.holdOpens) await new Promise((resolve) => { this.releaseOpen = resolve; });
      if (!this.present) throw new DOMException('Failed to open serial port.', 'NetworkError');
      if (this.isOpen) throw new DOMException('The port is already open.', 'InvalidStateError');
      if (this.refuseOpens > 0) {
        this.refuseOpens--;
        throw new DOMException('Failed to open serial port.', 'NetworkError');
      }
      this.isOpen = true;
      // No queue of its own (high-water mark 0): a pull means the reader waits for its next chunk.
      const readable = new ReadableStream({
        start: (controller) => { this.source = controller; },
        pull: (controller) => {
          if (this.backlog.length) controller.enqueue(this.backlog.shift());
          else if (this.drained) this.drained();
        },
        cancel: () => { this.source = null; if (this._readable === readable) this._readable = null; },
      }, { highWaterMark: 0 });
      const writable = new WritableStream({
        start: (controller) => { this.sink = controller; },
        write: (chunk) => {
          if (!this.present) throw lost();
          const bytes = new Uint8Array(chunk);
          this.writes.push(Array.from(bytes));
          this.device.receive(this, bytes);
        },
        close: () => { if (this._writable === writable) this._writable = null; },
        abort: () => { if (this._writable === writable) this._writable = null; },
      });
      this._readable = readable;
      this._writable = writable;
    }

    async close() {
      if (this.closeFailure) throw new DOMException(this.closeFailure, 'NetworkError');
      if (!this.isOpen) throw new DOMException('The port is already closed.', 'InvalidStateError');
      if (this._readable && this._readable.locked) {
        throw new TypeError("Failed to execute 'close' on 'SerialPort': Cannot cancel a locked stream");
      }
      if (this._writable && this._writable.locked) {
        throw new TypeError("Failed to execute 'close' on 'SerialPort': Cannot abort a locked stream");
      }
      if (this._readable) await this._readable.cancel();
      if (this._writable) await this._writable.abort();
      this.isOpen = false;
    }

    // Device output: text (UTF-8) or an array of bytes, one chunk per call.
    emit(data) {
      if (!this.source) return;
      const bytes = typeof data === 'string' ? encoder.encode(data) : new Uint8Array(data);
      this.source.enqueue(bytes);
    }

    // Device output delivered chunk by chunk as the reader asks for it; resolves once the reader has
    // handled the last chunk and asks for more.
    feed(chunks) {
      this.backlog = chunks.slice(1);
      return new Promise((resolve) => {
        this.drained = () => { this.drained = null; resolve(); };
        this.source.enqueue(chunks[0]);
      });
    }

    // The cable pulled: Chromium fires "disconnect" first, then the streams fail.
    unplug() {
      this.present = false;
      this.serial.granted = this.serial.granted.filter((p) => p !== this);
      this.dispatchEvent(new Event('disconnect', { bubbles: true }));
      if (this.source) this.source.error(lost());
      if (this.sink) this.sink.error(lost());
      this.source = null;
      this._readable = null;
      this._writable = null;
    }
  }

  const serial = new EventTarget();
  Object.assign(serial, {
    ports: [], // every port plugged in during the page's life
    granted: [], // ports the page may reach without the chooser, in the engine's order
    choices: [], // what the next requestPort calls answer: a port id, 'cancel' or 'fail'
    requests: [], // arguments and user activation of each requestPort call

    plug(info = {}, { granted = false, ...device } = {}) {
      const port = new FakeSerialPort(serial, serial.ports.length, info, new Device(device));
      serial.ports.push(port);
      if (granted) serial.granted.push(port);
      return port.id;
    },

    async getPorts() {
      if (serial.getPortsFailure) throw new DOMException(serial.getPortsFailure, 'SecurityError');
      return [...serial.granted];
    },

    async requestPort(...args) {
      const active = navigator.userActivation.isActive;
      serial.requests.push({ args: JSON.parse(JSON.stringify(args)), active });
      if (!active) {
        throw new DOMException('Must be handling a user gesture to show a permission request.', 'SecurityError');
      }
      const choice = serial.choices.length ? serial.choices.shift() : 'cancel';
      if (choice === 'cancel') throw new DOMException('No port selected by the user.', 'NotFoundError');
      if (choice === 'fail') throw new DOMException('Failed to show the port chooser.', 'SecurityError');
      const port = serial.ports[choice];
      if (!serial.granted.includes(port)) serial.granted.push(port);
      return port;
    },

    // What a test reads back about a port.
    describe(id) {
      const port = serial.ports[id];
      const text = decoder.decode(new Uint8Array(port.writes.flat()));
      return {
        isOpen: port.isOpen,
        present: port.present,
        openCalls: port.openCalls,
        writes: port.writes.map((bytes) => decoder.decode(new Uint8Array(bytes))),
        sent: text,
        disconnectListeners: port.disconnectListeners.size,
      };
    },
  });

  Object.defineProperty(navigator, 'serial', { value: serial, configurable: true });
  window.__serial = serial;
})();
