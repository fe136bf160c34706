// WebKit's own figures of a page in the shell's engine, through the engine's remote inspector: the web
// process serves it over HTTP and WebSocket where the environment names WEBKIT_INSPECTOR_HTTP_SERVER (an
// engine setting, not one of the shell's). A benchmark connects only after its run, since a connected
// inspector is sent every console line that the page writes.
import WebSocket from 'ws';

// The page's target behind the inspector's one WebSocket, and calls to the page's agents through it.
export async function connectInspector(port) {
  const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const path = /\/socket\/\d+\/\d+\/WebPage/.exec(listing)?.[0];
  if (!path) throw new Error(`no inspectable page at port ${port}`);
  // A heap snapshot of a large fleet is a message of hundreds of MB: no size limit.
  const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`, { maxPayload: 0 });
  let nextId = 0;
  const pending = new Map();
  const listeners = new Set();
  let created;
  const target = new Promise((resolve) => { created = resolve; });
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.method === 'Target.targetCreated') created(message.params.targetInfo.targetId);
    if (message.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(message.params.message);
    if (inner.id !== undefined) {
      pending.get(inner.id)?.(inner);
      pending.delete(inner.id);
    } else {
      for (const listener of listeners) listener(inner);
    }
  });
  // A connection that ends fails every call still waiting for its reply.
  ws.on('close', () => {
    for (const settle of pending.values()) settle({ error: { message: 'the inspector connection ended' } });
    pending.clear();
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const targetId = await target;
  const call = (method, params = {}) => new Promise((resolve, reject) => {
    const id = ++nextId;
    pending.set(id, (reply) => (reply.error ? reject(new Error(`${method}: ${reply.error.message}`)) : resolve(reply.result)));
    ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId, message: JSON.stringify({ id, method, params }) } }));
  });
  const nextEvent = (method) => new Promise((resolve) => {
    const listener = (event) => {
      if (event.method !== method) return;
      listeners.delete(listener);
      resolve(event.params);
    };
    listeners.add(listener);
  });

  return {
    // A full collection, done when the call returns.
    collect: () => call('Heap.gc'),
    // The engine's own sizes, by its memory categories: "javascript" is the collector's heap with the
    // memory its cells own (string texts among them), "other" what else the process has dirtied.
    async memory() {
      const update = nextEvent('Memory.trackingUpdate');
      await call('Memory.startTracking');
      const { event } = await update;
      await call('Memory.stopTracking');
      return Object.fromEntries(event.categories.map(({ type, size }) => [type, size]));
    },
    // A heap snapshot summed up by class: count and bytes of the live cells of each.
    async classes() {
      const { snapshotData } = await call('Heap.snapshot');
      const snapshot = JSON.parse(snapshotData);
      const byClass = new Map();
      const { nodes, nodeClassNames } = snapshot;
      // Each node is id, size, class name index, flags.
      for (let i = 0; i < nodes.length; i += 4) {
        const name = nodeClassNames[nodes[i + 2]];
        const entry = byClass.get(name) ?? { name, count: 0, bytes: 0 };
        entry.count += 1;
        entry.bytes += nodes[i + 1];
        byClass.set(name, entry);
      }
      return [...byClass.values()].sort((a, b) => b.bytes - a.bytes);
    },
    close: () => ws.close(),
  };
}
