// Connection settings dialog: shows and edits the current broker settings, keeps them in local storage
// and, when they carry a session name, also as a saved session of that name.
import { config } from './config.js?v=@ZOLK_PAGE_VERSION@';

const SETTINGS_KEY = 'qel.settings.values';
const SESSION_PREFIX = 'qel.sessions.';

// The stored current settings as an object, or null when absent or unreadable.
function readStoredSettings() {
  try {
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY));
    return stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : null;
  } catch {
    return null;
  }
}

export const SettingsDialog = {
  emits: ['settings-click'],
  data() {
    return { items: [], settingsValues: {} };
  },
  mounted() {
    this.loadSettings();
  },
  methods: {
    show() {
      this.modal ??= new bootstrap.Modal(this.$el);
      this.modal.show();
      this.loadSettings();
    },
    hide() {
      this.modal?.hide();
    },
    loadSettings() {
      const values = { ...readStoredSettings() };
      const items = [];
      for (const [key, item] of Object.entries(config.clientValues)) {
        items.push({ key, title: item.title, value: item.value });
        if (values[key] == null) values[key] = item.value;
      }
      this.items = items;
      this.settingsValues = values;
    },
    // Takes the text of a committed input (field left after a change, or Enter) exactly as typed.
    onValueChange(key, event) {
      this.settingsValues = { ...this.settingsValues, [key]: event.target.value };
    },
    onSubmitClick() {
      this.hide();
      const values = this.settingsValues;
      const text = JSON.stringify(values);
      try {
        localStorage.setItem(SETTINGS_KEY, text);
      } catch (error) {
        // Only the failure itself: the values hold the password.
        console.error('保存连接设置失败:', error.name);
        return;
      }
      if (values.name) {
        try {
          localStorage.setItem(SESSION_PREFIX + values.name, text);
        } catch {
          // A session that storage refuses is not kept; the settings still apply.
        }
      }
      this.$emit('settings-click', values);
    },
  },
  template: `
<section class="modal" id="settings-dialog" tabindex="-1">
  <div class="modal-dialog modal-dialog-scrollable">
    <div class="modal-content">
      <div class="modal-header">
        <h5 class="modal-title">MQTT参数设置</h5>
        <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
      </div>
      <div class="modal-body">
        <form class="row" @submit.prevent>
          <div class="col col-6 mb-3" v-for="item in items" :key="item.key">
            <label class="form-label">{{ item.title }}</label>
            <input :type="item.key == 'password' ? 'password' : 'text'" class="form-control" autocomplete="off"
                   :value="settingsValues[item.key]" @change="onValueChange(item.key, $event)">
          </div>
        </form>
      </div>
      <div class="modal-footer">
        <button type="button" class="btn btn-secondary" data-bs-dismiss="modal">取消</button>
        <button type="button" class="btn btn-primary" @click="onSubmitClick">提交</button>
      </div>
    </div>
  </div>
</section>`,
};
