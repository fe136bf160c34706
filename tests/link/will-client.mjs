// A page's device link in a process of its own, connected until the process is killed without a disconnect.
import { loadQel } from './harness.mjs';

const qel = await loadQel();
const client = qel.$context.client;
console.log = () => {};
client.start();
const timer = setInterval(() => {
  if (client.getClientStatus().state === 'connected') {
    process.stdout.write('connected\n');
    clearInterval(timer);
  }
}, 10);
