// Writes html/tty/favicon.png: a red rounded square with a command prompt (a chevron and an underscore)
// cut out of it, 192 by 192 pixels with alpha. Run from anywhere: node scripts/icons/make-tty-favicon.mjs
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { encodePng, paint } from './image.mjs';

const SIZE = 192;
const RED = [216, 30, 6, 255];
const INSET = 8; // ground left around the square
const RADIUS = 40; // of the square's corners
const STROKE = 9; // half the width of the prompt's strokes

// Inside the square with rounded corners.
function inSquare(x, y) {
  const lo = INSET + RADIUS, hi = SIZE - INSET - RADIUS;
  const dx = Math.max(lo - x, 0, x - hi), dy = Math.max(lo - y, 0, y - hi);
  return dx * dx + dy * dy <= RADIUS * RADIUS;
}

// Distance from (x, y) to the segment from a to b.
function toSegment(x, y, [ax, ay], [bx, by]) {
  const vx = bx - ax, vy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)));
  return Math.hypot(x - ax - t * vx, y - ay - t * vy);
}

const CHEVRON = [[54, 62], [94, 96], [54, 130]];
const UNDERSCORE = [[110, 130], [142, 130]];

function inPrompt(x, y) {
  return toSegment(x, y, CHEVRON[0], CHEVRON[1]) <= STROKE
    || toSegment(x, y, CHEVRON[1], CHEVRON[2]) <= STROKE
    || toSegment(x, y, UNDERSCORE[0], UNDERSCORE[1]) <= STROKE;
}

const image = paint(SIZE, (x, y) => (inSquare(x, y) && !inPrompt(x, y) ? RED : null));
const out = fileURLToPath(new URL('../../html/tty/favicon.png', import.meta.url));
writeFileSync(out, encodePng(image));
