// The configuration dialog: edits a copy of the selected device's configuration record and hands the
// whole record back to the page on "提交", which sends it as thing setConfig.
import { config } from './config.js?v=@ZOLK_PAGE_VERSION@';
import { printValue } from './qel.js';

export const ConfigDialog = {
  props: {
    values: Object,
  },
  emits: ['config-click'],
  data() {
    return {
      items: [],
      configValues: {},
    };
  },
  methods: {
    show() {
      this.items = Object.entries(config.values).map(([key, item]) => ({ key, title: item.title }));
      // A fresh copy at every opening, so unsubmitted edits are dropped and keys without a form item
      // (such as `updated`) go back to the device as they came.
      this.configValues = { ...(this.values ?? {}) };
      bootstrap.Modal.getOrCreateInstance(this.$el).show();
    },
    // A value the device reported shows as text; one nested too deep to print shows a marker instead.
    printValue,
    onValueChange(key, event) {
      // A committed input goes as its exact text; untouched keys keep the type the device reported.
      this.configValues = { ...this.configValues, [key]: event.target.value };
    },
    onSubmit() {
      bootstrap.Modal.getOrCreateInstance(this.$el).hide();
      this.$emit('config-click', this.configValues);
    },
  },
  template: `
<section class="modal" id="edit-dialog" tabindex="-1">
  <div class="modal-dialog modal-dialog-scrollable">
    <div class="modal-content">
      <div class="modal-header">
        <h5 class="modal-title">修改配置参数</h5>
        <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
      </div>
      <div class="modal-body">
        <form class="row" @submit.prevent>
          <div v-for="item in items" :key="item.key" class="col col-6 mb-3">
            <label class="form-label">{{ item.title }}</label>
            <input type="text" class="form-control" :value="printValue(configValues[item.key])"
                   @change="onValueChange(item.key, $event)">
          </div>
        </form>
      </div>
      <div class="modal-footer">
        <button type="button" class="btn btn-secondary" data-bs-dismiss="modal">取消</button>
        <button type="button" class="btn btn-primary" @click="onSubmit">提交</button>
      </div>
    </div>
  </div>
</section>`,
};
