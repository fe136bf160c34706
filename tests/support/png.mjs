// Reads 8-bit, non-interlaced PNGs: the icons the icon script writes (RGBA) and the browser's screenshots
// (RGB or RGBA, rows filtered). Anything else fails here rather than giving wrong pixels.
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';

const CHANNELS = { 2: 3, 6: 4 }; // colour type: RGB, RGBA

// The predictor of the Paeth filter: the neighbour (left, up, up-left) nearest to left + up - up-left.
function paeth(left, up, upLeft) {
  const p = left + up - upLeft;
  const toLeft = Math.abs(p - left), toUp = Math.abs(p - up), toUpLeft = Math.abs(p - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// Undoes each row's filter in place; `rows` holds the filter byte and the row's bytes, row after row.
function unfilter(rows, height, stride, bpp) {
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = rows[y * (stride + 1)];
    const line = rows.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const at = y * stride;
    for (let x = 0; x < stride; x++) {
      const left = x >= bpp ? out[at + x - bpp] : 0;
      const up = y > 0 ? out[at - stride + x] : 0;
      const upLeft = y > 0 && x >= bpp ? out[at - stride + x - bpp] : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      assert.ok(predicted !== undefined, `row filter ${filter}`);
      out[at + x] = (line[x] + predicted) & 0xff;
    }
  }
  return out;
}

export function readPng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString(), 'PNG');
  let at = 8, width = 0, height = 0, bitDepth = 0, colourType = 0, interlace = 0;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      bitDepth = body[8]; colourType = body[9]; interlace = body[12];
    }
    if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const channels = CHANNELS[colourType];
  assert.ok(bitDepth === 8 && channels && interlace === 0, '8-bit RGB or RGBA, not interlaced');
  const pixels = unfilter(inflateSync(Buffer.concat(idat)), height, width * channels, channels);
  const rgba = Buffer.alloc(width * height * 4, 0xff);
  for (let i = 0; i < width * height; i++) pixels.copy(rgba, i * 4, i * channels, i * channels + channels);
  // [r, g, b, a] of one pixel.
  const pixel = (x, y) => Array.from(rgba.subarray((y * width + x) * 4, (y * width + x) * 4 + 4));
  return { width, height, colourType, rgba, pixel };
}
