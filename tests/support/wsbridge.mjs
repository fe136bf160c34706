// A WebSocket-to-TCP bridge: every WebSocket connection gets a TCP connection of its own to the target, and
// bytes pass both ways unchanged. MQTT-over-WebSocket clients reach the broker's plain TCP listener this way,
// which carries the large payloads that the broker's WebSocket listener stalls on.
import { WebSocketServer } from 'ws';
import { connect } from 'node:net';
import { BROKER_TCP_PORT } from './broker.mjs';

export async function startWsBridge({ tcpPort = BROKER_TCP_PORT, port = 0 } = {}) {
  const server = new WebSocketServer({
    host: '127.0.0.1',
    port,
    maxPayload: 0,
    perMessageDeflate: false,
    handleProtocols: (protocols) => (protocols.has('mqtt') ? 'mqtt' : false),
  });
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  const pairs = new Set();
  server.on('connection', (ws) => {
    const tcp = connect({ host: '127.0.0.1', port: tcpPort });
    const pair = { ws, tcp };
    pairs.add(pair);
    ws.on('message', (data) => tcp.write(data));
    tcp.on('data', (chunk) => ws.send(chunk));
    ws.on('close', () => { pairs.delete(pair); tcp.end(); });
    ws.on('error', () => tcp.destroy());
    tcp.on('close', () => { pairs.delete(pair); ws.close(); });
    tcp.on('error', () => ws.terminate());
  });
  const bridgePort = server.address().port;
  return {
    port: bridgePort,
    url: `ws://127.0.0.1:${bridgePort}/mqtt`,
    connections: () => pairs.size,
    close: () => new Promise((resolve) => {
      for (const { ws, tcp } of pairs) { ws.terminate(); tcp.destroy(); }
      server.close(() => resolve());
    }),
  };
}
