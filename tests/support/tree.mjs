// Where the build staged the served tree and built the programs (set by CTest; defaults for a manual run).
import { readFileSync } from 'node:fs';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = process.env.ZOLK_BUILD ?? join(root, 'build/test');
export const TREE_DIR = process.env.ZOLK_TREE ?? join(BUILD_DIR, 'tree');
export const SERVE_BIN = process.env.ZOLK_SERVE ?? join(BUILD_DIR, 'server/zolk-serve');
export const SERVER_HOST = process.env.ZOLK_SERVER_HOST ?? '127.0.0.1';
// The shell version is the CMake project's version; a manual run reads it from the build's cache.
export const SHELL_VERSION = process.env.ZOLK_SHELL_VERSION ?? cachedProjectVersion();

function cachedProjectVersion() {
  try {
    return readFileSync(join(BUILD_DIR, 'CMakeCache.txt'), 'utf8').match(/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m)?.[1];
  } catch {
    return undefined; // no build there: only the shell suites need it, and they need the build anyway
  }
}

// A file of the staged tree by its served path, e.g. treeFile('html/zolk/qel.js').
export const treeFile = (path) => join(TREE_DIR, path);
