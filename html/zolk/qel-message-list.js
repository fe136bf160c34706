// Message history of the selected device: a snapshot of its messages, filtered by topic.
import { toRaw } from 'vue';

// Stable card keys per message, so that a card keeps its own open state across rebuilds.
const cardKeys = new WeakMap();
let nextCardKey = 0;
function cardKey(message) {
  const raw = toRaw(message);
  let key = cardKeys.get(raw);
  if (key === undefined) cardKeys.set(raw, (key = nextCardKey++));
  return key;
}

export const MessageList = {
  props: { values: Array },
  data() {
    return { messageList: [], searchText: '' };
  },
  // The snapshot is taken only here: on mounting, at each change of the search text and when another
  // list (another device's) is bound. Messages added to the same list wait for the next rebuild.
  mounted() {
    this.getMessagesList();
  },
  watch: {
    searchText() {
      this.getMessagesList();
    },
    values() {
      this.getMessagesList();
    },
  },
  methods: {
    cardKey,
    getMessagesList() {
      const list = [];
      for (const message of this.values ?? []) {
        message.isShow = this.isInFilter(message);
        list.push(message);
      }
      this.messageList = list;
    },
    isInFilter(message) {
      if (!message.topic) return false;
      if (this.searchText && !message.topic.includes(this.searchText)) return false;
      return true;
    },
    // Empties the device's own history in place, not a copy.
    onMessageClear() {
      this.values?.splice(0);
      this.messageList = [];
    },
  },
  template: `
<div class="messages-list">
  <div class="actions messages-list-actions d-flex">
    <input type="text" class="me-2" size="24" placeholder="搜索" v-model="searchText">
    <a href="#" @click="onMessageClear">清除</a>
  </div>
  <qel-message-card v-for="message in messageList" :key="cardKey(message)" v-show="message.isShow"
                    :message="message"></qel-message-card>
</div>`,
};
