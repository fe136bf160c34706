// Writes the desktop shell's program icon, 64 by 64 RGBA: a rounded blue tile with a white "Z" and a
// green signal dot. Two files from one image: the PNG the Linux window shows, and the 32-bit DIB with
// its mask that the Windows resource script stores as the icon resource.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { paint, encodePng, encodeIco } from './image.mjs';

const SIZE = 64;
const out = join(dirname(fileURLToPath(import.meta.url)), '../../shell/resources');

function insideRoundedSquare(x, y, inset, radius) {
  const lo = inset + radius, hi = SIZE - inset - radius;
  const dx = x < lo ? lo - x : x > hi ? x - hi : 0;
  const dy = y < lo ? lo - y : y > hi ? y - hi : 0;
  return x >= inset && x <= SIZE - inset && y >= inset && y <= SIZE - inset && dx * dx + dy * dy <= radius * radius;
}

// Distance from (x, y) to the segment from (ax, ay) to (bx, by).
function segmentDistance(x, y, ax, ay, bx, by) {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  return Math.hypot(x - (ax + t * vx), y - (ay + t * vy));
}

function inZ(x, y) {
  const half = 3.5;
  return (
    segmentDistance(x, y, 17, 18, 43, 18) <= half ||
    segmentDistance(x, y, 43, 18, 19, 45) <= half ||
    segmentDistance(x, y, 19, 45, 45, 45) <= half
  );
}

function colourAt(x, y) {
  if (!insideRoundedSquare(x, y, 2, 12)) return null;
  if (Math.hypot(x - 49, y - 13) <= 5) return [62, 201, 110, 255];
  if (inZ(x, y)) return [255, 255, 255, 255];
  // A vertical blend from a lighter to a deeper blue.
  const t = (y - 2) / (SIZE - 4);
  return [Math.round(32 + 8 * (1 - t)), Math.round(104 + 40 * (1 - t)), Math.round(196 + 30 * (1 - t)), 255];
}

const image = paint(SIZE, colourAt);
writeFileSync(join(out, 'zolk-icon.png'), encodePng(image));
// An ICO of one image is its 6-byte header, one 16-byte entry, then the image: the DIB itself.
writeFileSync(join(out, 'zolk-icon.dib'), encodeIco([image]).subarray(6 + 16));
