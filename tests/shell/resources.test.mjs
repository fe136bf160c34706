// The Windows resource script, compiled with mingw-w64's windres: the manifest, the icon group and its one
// image, with their ids, types and language, and the icon the same image as the PNG the Linux window shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readPng } from '../support/png.mjs';

const RESOURCES = resolve(dirname(fileURLToPath(import.meta.url)), '../../shell/resources');
const WINDRES = process.env.ZOLK_WINDRES ?? 'x86_64-w64-mingw32-windres';
const RT_ICON = 3, RT_GROUP_ICON = 14, RT_MANIFEST = 24;

// A type or name field of a .res entry header: 0xffff and a number, or a UTF-16 text ended by 0.
function readId(buf, offset) {
  if (buf.readUInt16LE(offset) === 0xffff) return { id: buf.readUInt16LE(offset + 2), end: offset + 4 };
  let end = offset;
  while (buf.readUInt16LE(end) !== 0) end += 2;
  return { id: buf.toString('utf16le', offset, end), end: end + 2 };
}

function parseRes(buf) {
  const entries = [];
  let offset = 0;
  while (offset < buf.length) {
    const dataSize = buf.readUInt32LE(offset), headerSize = buf.readUInt32LE(offset + 4);
    const type = readId(buf, offset + 8);
    const name = readId(buf, type.end);
    const fixed = (name.end + 3) & ~3; // DataVersion follows, DWORD-aligned
    const language = buf.readUInt16LE(fixed + 6);
    const data = buf.subarray(offset + headerSize, offset + headerSize + dataSize);
    if (!(dataSize === 0 && type.id === 0)) entries.push({ type: type.id, name: name.id, language, data });
    offset = (offset + headerSize + dataSize + 3) & ~3;
  }
  return entries;
}

function compile() {
  const dir = mkdtempSync(join(tmpdir(), 'zolk-res-'));
  try {
    const out = join(dir, 'zolk.res');
    // The script needs no headers: the host's C preprocessor stands in for the Windows one.
    execFileSync(WINDRES, ['--preprocessor=cpp', '-I', RESOURCES, '-i', join(RESOURCES, 'zolk.rc'), '-O', 'res', '-o', out],
      { cwd: RESOURCES });
    return parseRes(readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const entries = compile();
const find = (type, name) => entries.find((e) => e.type === type && e.name === name);

test('holds exactly the manifest, the icon group and its image, all in language 1033', () => {
  assert.deepEqual(entries.map((e) => [e.type, e.name]).sort(), [[RT_GROUP_ICON, 2], [RT_ICON, 3], [RT_MANIFEST, 1]].sort());
  for (const e of entries) assert.equal(e.language, 1033);
});

test('the icon group has one 64 by 64, 32-bit entry that is icon resource 3', () => {
  const group = find(RT_GROUP_ICON, 2).data;
  assert.equal(group.length, 6 + 14);
  assert.deepEqual([group.readUInt16LE(0), group.readUInt16LE(2), group.readUInt16LE(4)], [0, 1, 1]);
  assert.deepEqual([group[6], group[7], group[8]], [64, 64, 0]);
  assert.equal(group.readUInt16LE(10), 1); // planes
  assert.equal(group.readUInt16LE(12), 32); // bits per pixel
  assert.equal(group.readUInt32LE(14), find(RT_ICON, 3).data.length);
  assert.equal(group.readUInt16LE(18), 3);
});

test('the icon is a 32-bit bitmap with alpha and mask, the same image as the window icon', () => {
  const dib = find(RT_ICON, 3).data;
  assert.equal(dib.length, 16936);
  assert.equal(dib.readUInt32LE(0), 40);
  assert.equal(dib.readInt32LE(4), 64);
  assert.equal(dib.readInt32LE(8), 128); // colour rows and mask rows
  assert.equal(dib.readUInt16LE(12), 1);
  assert.equal(dib.readUInt16LE(14), 32);
  const png = readPng(readFileSync(join(RESOURCES, 'zolk-icon.png')));
  assert.equal(png.colourType, 6);
  assert.deepEqual([png.width, png.height], [64, 64]);
  let translucent = 0;
  for (let y = 0; y < 64; y++) {
    for (let x = 0; x < 64; x++) {
      const s = (y * 64 + x) * 4, d = 40 + ((63 - y) * 64 + x) * 4; // bottom-up BGRA
      assert.deepEqual([dib[d + 2], dib[d + 1], dib[d], dib[d + 3]], [...png.rgba.subarray(s, s + 4)], `pixel ${x},${y}`);
      if (png.rgba[s + 3] < 255) translucent++;
    }
  }
  assert.ok(translucent > 0, 'the image uses its alpha channel');
});

test('the manifest names the assembly, the common controls 6 and DPI awareness', () => {
  const manifest = find(RT_MANIFEST, 1).data;
  assert.deepEqual(manifest, readFileSync(join(RESOURCES, 'zolk.exe.manifest')));
  const text = manifest.toString('utf8');
  assert.match(text, /^<\?xml version="1\.0" encoding="UTF-8" standalone="yes"\?>/);
  assert.match(text, /<assembly xmlns="urn:schemas-microsoft-com:asm\.v1" manifestVersion="1\.0" xmlns:asmv3="urn:schemas-microsoft-com:asm\.v3">/);
  assert.match(text, /<assemblyIdentity version="1\.0\.0\.0" processorArchitecture="\*" name="ZOLK" type="win32"\/>/);
  assert.match(text, /<dependency>\s*<dependentAssembly>\s*<assemblyIdentity type="win32" name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0" processorArchitecture="\*" publicKeyToken="6595b64144ccf1df" language="\*"\/>/);
  assert.match(text, /<asmv3:application>\s*<asmv3:windowsSettings xmlns="http:\/\/schemas\.microsoft\.com\/SMI\/2005\/WindowsSettings">\s*<dpiAware>true<\/dpiAware>/);
});
