// The remote-command dialog: one console command line for the selected device, handed to the page on
// "提交", which sends it as device execute. The text stays for the next showing.
export const CommandDialog = {
  emits: ['command-click'],
  data() {
    return {
      commandLine: '',
    };
  },
  methods: {
    show() {
      bootstrap.Modal.getOrCreateInstance(this.$el).show();
    },
    onSubmit() {
      bootstrap.Modal.getOrCreateInstance(this.$el).hide();
      // Exactly as typed: blanks count as a command, only the empty text sends nothing.
      if (this.commandLine !== '') this.$emit('command-click', this.commandLine);
    },
  },
  template: `
<section class="modal" id="command-dialog" tabindex="-1">
  <div class="modal-dialog modal-dialog-scrollable">
    <div class="modal-content">
      <div class="modal-header">
        <h5 class="modal-title">执行远程命令</h5>
        <button type="button" class="btn-close" data-bs-dismiss="modal" aria-label="Close"></button>
      </div>
      <div class="modal-body">
        <form @submit.prevent>
          <div class="mb-3">
            <label class="form-label">MSH 命令:</label>
            <input type="text" class="form-control" v-model="commandLine">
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
