// The configuration block that the device prints: the line assembly and the block rules, seen through
// the settings values that a submit of the settings dialog stores and sends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openTerminal } from './terminal.mjs';
import { until } from '../support/until.mjs';

const BEGIN = '-----BEGIN CONFIG-----';
const END = '-----END CONFIG-----';
const block = (...lines) => [BEGIN, ...lines, END].map((line) => `${line}\r\n`).join('');

let suite;
let t;
let port;
let sync = 0;
before(async () => {
  suite = await startSuite();
  t = await openTerminal(suite);
  port = await t.plug({ usbVendorId: 0x10c, usbProductId: 0x43 }, { echo: false, prompt: '' });
  await t.openWithChooser(port);
});
after(async () => {
  await t.close();
  await suite.close();
});

// Sends the chunks from the device, then a line that shows once the read loop has passed them all.
async function deviceSends(chunks) {
  const mark = `sync ${++sync}`;
  await t.emitChunks(port, [...chunks, `\r\n${mark}\r\n`]);
  await until(async () => (await t.screen()).includes(mark), { what: mark });
}

// The settings values as the next submit stores them (every key but the password).
async function storedValues() {
  await t.submitSettings();
  return JSON.parse(await t.storage('tty.config.values'));
}

async function valuesAfter(chunks) {
  await deviceSends([block('base=1')]);
  await deviceSends(chunks);
  return storedValues();
}

// First, while no batch of an earlier submit is still writing.
test('a block replaces the values whole: defaults are not put back and only its entry keys are sent', async () => {
  await deviceSends([block('remote.host=fleet.example', 'remote.extra=9', 'device.hardware.version=2')]);
  const before = (await t.port(port)).writes.length;
  const values = await storedValues();
  assert.deepEqual(values, { 'remote.host': 'fleet.example', 'remote.extra': '9', 'device.hardware.version': '2' });
  await until(async () => (await t.port(port)).writes.length > before, { what: 'the batch' });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual((await t.port(port)).writes.slice(before), ['config set remote.host fleet.example\r']);
});

const cases = [
  ['the example block keeps a with 2, b empty and e with f=g',
    [block('a=1', 'b=', '=c', 'd', 'a=2', 'e=f=g')], { a: '2', b: '', e: 'f=g' }],
  ['a second begin marker restarts the block',
    [`${BEGIN}\r\nx=1\r\n${block('y=2')}`], { y: '2' }],
  ['an end marker without a begin changes nothing',
    [`z=3\r\n${END}\r\n`], { base: '1' }],
  ['an empty block empties the values',
    [block()], {}],
  ['markers and lines are trimmed; LF alone ends a line as CRLF does',
    [`  ${BEGIN} \t\r\n k = v \n\tm=2\r\n ${END}\n`], { 'k ': ' v', m: '2' }],
  ['a block split across chunks, inside a UTF-8 character too, is taken whole',
    (() => {
      const bytes = Array.from(Buffer.from(block('名称=温度计', 'remote.host=h.example')));
      const chunks = [];
      for (let at = 0; at < bytes.length; at += 5) chunks.push(bytes.slice(at, at + 5));
      return chunks;
    })(), { 名称: '温度计', 'remote.host': 'h.example' }],
  ['a block of 1,024 lines is taken',
    [block(...Array.from({ length: 1024 }, (_, i) => `k${i}=${i}`))],
    Object.fromEntries(Array.from({ length: 1024 }, (_, i) => [`k${i}`, String(i)]))],
  ['a block of 1,025 lines is dropped, and its end marker does nothing',
    [block(...Array.from({ length: 1025 }, (_, i) => `k${i}=${i}`))], { base: '1' }],
  ['a line of 1,500 bytes reaches the block as its last 476 bytes',
    [block(`${'x'.repeat(1024)}key=${'v'.repeat(472)}`)], { key: 'v'.repeat(472) }],
  ['a line of exactly 1,024 bytes is empty, one of 2,048 plus a marker is that marker',
    [`${'y'.repeat(2048)}${BEGIN}\r\n${'w='.repeat(512)}\r\nq=1\r\n${END}\r\n`], { q: '1' }],
  ['a key such as __proto__ stays a key',
    [block('__proto__=p', 'constructor=c')], JSON.parse('{"__proto__":"p","constructor":"c"}')],
];

for (const [name, chunks, expected] of cases) {
  test(name, async () => {
    const values = await valuesAfter(chunks);
    assert.deepEqual(values, expected);
  });
}
