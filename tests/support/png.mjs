// Reads the PNGs that the icon script writes: 8-bit RGBA, every row with filter type 0 ("none").
// Anything else fails here rather than giving wrong pixels.
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';

export function readPng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  let at = 8, width = 0, height = 0, bitDepth = 0, colourType = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') { width = body.readUInt32BE(0); height = body.readUInt32BE(4); bitDepth = body[8]; colourType = body[9]; }
    if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  assert.deepEqual([bitDepth, colourType], [8, 6], '8-bit RGBA');
  const rows = inflateSync(Buffer.concat(idat));
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    assert.equal(rows[y * (width * 4 + 1)], 0, 'row filter');
    rows.copy(rgba, y * width * 4, y * (width * 4 + 1) + 1, (y + 1) * (width * 4 + 1));
  }
  // [r, g, b, a] of one pixel.
  const pixel = (x, y) => Array.from(rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4));
  return { width, height, colourType, rgba, pixel };
}
