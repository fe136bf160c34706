// Saved-session picker: lists the sessions kept by the connection settings dialog and makes the chosen
// one the current settings.
const SETTINGS_KEY = 'qel.settings.values';
const SESSION_PREFIX = 'qel.sessions.';

// A stored session as an object, or null when absent or unreadable.
function readSession(key) {
  try {
    const session = JSON.parse(localStorage.getItem(key));
    return session && typeof session === 'object' && !Array.isArray(session) ? session : null;
  } catch {
    return null;
  }
}

export const LoadDialog = {
  emits: ['load-click'],
  data() {
    return { sessions: [], selected: '' };
  },
  mounted() {
    this.loadSessions();
  },
  methods: {
    show() {
      this.modal ??= new bootstrap.Modal(this.$el);
      this.modal.show();
      this.loadSessions();
    },
    hide() {
      this.modal?.hide();
    },
    // Every saved session in the order the storage enumerates its keys.
    loadSessions() {
      const sessions = [];
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (!key?.startsWith(SESSION_PREFIX)) continue;
        const session = readSession(key);
        if (session) sessions.push(session);
      }
      this.sessions = sessions;
    },
    onSubmitClick() {
      this.hide();
      if (!this.selected) return;
      const session = readSession(SESSION_PREFIX + this.selected);
      if (session) {
        try {
          localStorage.setItem(SETTINGS_KEY, JSON.stringify(session));
        } catch {
          // Storage refused the settings; the page still reconnects with the session.
        }
      }
      this.$emit('load-click', session ?? undefined);
    },
  },
  template: `
<section class="modal" tabindex="-1">
  <div class="modal-dialog modal-dialog-scrollable">
    <div class="modal-content">
      <div class="modal-header">
        <h5 class="modal-title">选择 MQTT 会话</h5>
        <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
      </div>
      <div class="modal-body">
        <form class="row" @submit.prevent>
          <div class="col col-12 pt-1" v-for="(session, index) in sessions" :key="index">
            <input class="form-check-input me-2" type="radio" :id="'session-' + session.name" name="session-radio"
                   :value="session.name" v-model="selected">
            <label class="form-check-label" :for="'session-' + session.name">{{ session.name }}: {{ session.host }}</label>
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
