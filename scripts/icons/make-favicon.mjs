// Writes html/favicon.ico: a blue cloud with a dark tick on a transparent ground, at 16, 32 and 48 px,
// each a 32-bit image with alpha. Shapes are in unit coordinates, so every size draws the same picture.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { paint, encodeIco } from './image.mjs';

const BLUE = [47, 128, 237, 255];
const DARK = [11, 23, 39, 255];

const inCircle = (x, y, cx, cy, r) => (x - cx) ** 2 + (y - cy) ** 2 <= r * r;

function inCloud(x, y) {
  if (inCircle(x, y, 0.32, 0.58, 0.2) || inCircle(x, y, 0.52, 0.43, 0.25) || inCircle(x, y, 0.74, 0.6, 0.18)) return true;
  // The flat bottom between the outer puffs, rounded at both ends by the circles above.
  return x >= 0.32 && x <= 0.74 && y >= 0.5 && y <= 0.78;
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
function segmentDistance(x, y, ax, ay, bx, by) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
}

function inTick(x, y, stroke) {
  return segmentDistance(x, y, 0.36, 0.58, 0.47, 0.68) <= stroke || segmentDistance(x, y, 0.47, 0.68, 0.67, 0.45) <= stroke;
}

function drawIcon(size) {
  // Small images get a relatively thicker tick so that it stays visible.
  const stroke = size <= 16 ? 0.07 : 0.055;
  return paint(size, (px, py) => {
    const x = px / size, y = py / size;
    if (!inCloud(x, y)) return null;
    return inTick(x, y, stroke) ? DARK : BLUE;
  });
}

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '../../html/favicon.ico');
writeFileSync(out, encodeIco([16, 32, 48].map(drawIcon)));
console.log(`wrote ${out}`);
