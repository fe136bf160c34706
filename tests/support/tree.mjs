// Where the build staged the served tree and built the programs (set by CTest; defaults for a manual run).
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = process.env.ZOLK_BUILD ?? join(root, 'build/test');
export const TREE_DIR = process.env.ZOLK_TREE ?? join(BUILD_DIR, 'tree');
export const SERVE_BIN = process.env.ZOLK_SERVE ?? join(BUILD_DIR, 'server/zolk-serve');
export const SERVER_HOST = process.env.ZOLK_SERVER_HOST ?? '127.0.0.1';

// A file of the staged tree by its served path, e.g. treeFile('html/zolk/qel.js').
export const treeFile = (path) => join(TREE_DIR, path);
