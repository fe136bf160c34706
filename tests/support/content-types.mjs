// Content types for the staged tree's files, as the test servers send them.
import { extname } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

export const HTML_TYPE = TYPES['.html'];
export const contentTypeOf = (path) => TYPES[extname(path)] ?? 'application/octet-stream';
