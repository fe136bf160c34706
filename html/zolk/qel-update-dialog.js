// The firmware update dialog and its update manager: checks a firmware channel of the default server host
// for the selected device and hands the page the parameters of an update on "立即更新".
// Imported under the same specifier as the page does, so that the page keeps one device link.
import { printValue } from './qel.js';

const DEFAULT_CHANNEL = 'firmwares';
const SERVER_HOST = '@ZOLK_SERVER_HOST@';

const isGiven = (value) => value !== undefined && value !== null;

export const $updateManager = {
  // Always plain HTTP, whatever the page's own scheme.
  baseURL: `http://${SERVER_HOST}/dist`,
  type: DEFAULT_CHANNEL,
  firmwareInfo: {},
  // Checks begun so far. Only the latest one may set the information, so an update never pairs one
  // channel's path with another channel's (or an earlier check's) version, size and MD5 sum.
  checkCount: 0,

  async loadFirmwareInfo(device) {
    const check = ++this.checkCount;
    this.firmwareInfo = {};
    console.log('查询最新固件信息:', device?.info?.model);
    const url = `${this.baseURL}/${this.type}/zr5873-app.json?v=${Date.now()}`;
    console.log('下载固件信息:', url);
    try {
      const response = await fetch(url);
      const info = await response.json();
      if (check !== this.checkCount) return undefined;
      if (!info) {
        console.error('固件信息为空');
        return undefined;
      }
      this.firmwareInfo = info;
      console.log('固件信息:', info.model, info.version, info.md5sum, info.size);
      return info;
    } catch (error) {
      console.error('查询最新固件信息失败:', error);
      return undefined;
    }
  },

  getFirmwareURL() {
    return `${this.baseURL}/${this.type}/zr5873-app.bin`;
  },

  getUpdateOptions(device) {
    const info = this.firmwareInfo;
    if (!isGiven(info.version) || info.version === '') return undefined;
    const options = {
      version: info.version,
      size: info.size,
      model: device?.info?.model,
      md5sum: info.md5sum,
      host: SERVER_HOST,
      port: 80,
      path: `/dist/${this.type}/zr5873-app.bin`,
    };
    for (const key of Object.keys(options)) {
      if (options[key] === undefined) delete options[key];
    }
    return options;
  },

  // A difference, not an ordering: an older version on the server counts as new too.
  hasNewVersion(device) {
    const current = device?.info?.firmwareVersion;
    const latest = this.firmwareInfo.version;
    return isGiven(current) && isGiven(latest) && current !== latest;
  },
};

export const UpdateDialog = {
  emits: ['update-click'],
  data() {
    return {
      currentDevice: null,
      firmwareInfo: null,
      firmwareUrl: '',
      hasNewVersion: false,
    };
  },
  methods: {
    show(device, type) {
      this.currentDevice = device;
      const modal = bootstrap.Modal.getOrCreateInstance(this.$el);
      $updateManager.type = type || DEFAULT_CHANNEL;
      modal.show();
      this.onCheckClick();
    },
    hide() {
      bootstrap.Modal.getOrCreateInstance(this.$el).hide();
    },
    async onCheckClick() {
      this.firmwareInfo = null;
      this.hasNewVersion = false;
      const device = this.currentDevice;
      const loading = $updateManager.loadFirmwareInfo(device);
      const check = $updateManager.checkCount;
      const info = await loading;
      // A later check (a new showing, or "检查更新" again) has begun: its answer is the one to show.
      if (check !== $updateManager.checkCount) return;
      this.firmwareInfo = info ?? null;
      this.hasNewVersion = $updateManager.hasNewVersion(device);
      this.firmwareUrl = $updateManager.getFirmwareURL();
      console.log('是否有新的版本:', this.hasNewVersion);
    },
    printValue,
    onUpdateClick() {
      const options = $updateManager.getUpdateOptions(this.currentDevice);
      // The options carry the device's own model, which may be nested too deep for JSON.
      console.log('开始升级固件:', options && printValue(options));
      if (options) this.$emit('update-click', options);
    },
  },
  template: `
<section class="modal" tabindex="-1">
  <div class="modal-dialog modal-dialog-scrollable">
    <div class="modal-content">
      <div class="modal-header">
        <h5 class="modal-title">固件升级</h5>
        <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
      </div>
      <div class="modal-body">
        <form @submit.prevent>
          <div class="mb-3">
            <label class="form-label">当前型号:</label>
            <p class="form-value">{{ printValue(currentDevice?.info?.model) }}</p>
          </div>
          <div class="mb-3">
            <label class="form-label">当前版本:</label>
            <p class="form-value">{{ printValue(currentDevice?.info?.firmwareVersion) }}</p>
          </div>
          <template v-if="firmwareInfo?.version != null">
            <div class="mb-3">
              <label class="form-label">最新版本:</label>
              <p class="form-value">{{ firmwareInfo.version }}</p>
            </div>
            <div class="mb-3">
              <label class="form-label">文件哈希值:</label>
              <p class="form-value">{{ firmwareInfo.md5sum }}</p>
            </div>
            <div class="mb-3">
              <label class="form-label">下载地址:</label>
              <p class="form-value">{{ firmwareUrl }}</p>
            </div>
          </template>
          <div v-if="firmwareInfo?.error != null" class="mb-3">
            <label class="form-label">发生错误:</label>
            <p class="form-value">{{ firmwareInfo.error }}</p>
          </div>
        </form>
      </div>
      <div class="modal-footer">
        <button type="button" class="btn btn-secondary" data-bs-dismiss="modal">取消</button>
        <button type="button" :class="hasNewVersion ? 'btn btn-secondary' : 'btn btn-primary'"
                @click="onCheckClick">检查更新</button>
        <button type="button" :class="hasNewVersion ? 'btn btn-danger' : 'btn btn-secondary'"
                @click="onUpdateClick">立即更新</button>
      </div>
    </div>
  </div>
</section>`,
};
