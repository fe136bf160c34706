// The hostile payload shape: JSON text of a list nested 6,000 levels deep (12,000 characters). The
// browser parses it, but cannot write it again as indented JSON or join it as text: its stack runs out.
export const NESTING_DEPTH = 6000;
export const nestedList = (depth = NESTING_DEPTH) => '['.repeat(depth) + ']'.repeat(depth);
// What the views show in place of such a value.
export const UNPRINTABLE = '[无法显示]';
