// What the server should answer, read from the staged tree on disk (the same files the program embeds).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { TREE_DIR } from '../support/tree.mjs';

// Every file and folder under html/: { files: Map(path -> bytes), folders: Map(path -> [{name, folder}]) }
// with paths like "html/libs/xterm.css" and "html/libs".
export function stagedTree() {
  const files = new Map();
  const folders = new Map();
  const walk = (dir) => {
    const rel = relative(TREE_DIR, dir).split('\\').join('/');
    const entries = [];
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      const folder = statSync(full).isDirectory();
      entries.push({ name, folder });
      if (folder) walk(full);
      else files.set(`${rel}/${name}`, readFileSync(full));
    }
    entries.sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));
    folders.set(rel, entries);
  };
  walk(join(TREE_DIR, 'html'));
  return { files, folders };
}

// The content type that each extension of the tree gets (built-in table, else sniffed).
const types = {
  '.html': 'text/html; charset=utf-8', '.htm': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8', '.json': 'application/json',
  '.png': 'image/png', '.ico': 'image/x-icon', '.woff': 'font/woff', '.woff2': 'font/woff2',
  '.ts': 'text/plain; charset=utf-8', '.scss': 'text/plain; charset=utf-8', '.svg': 'image/svg+xml',
};
export function expectedType(path) {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? undefined : types[path.slice(dot).toLowerCase()];
}

export function listingOf(entries) {
  let body = '<!doctype html>\n<meta name="viewport" content="width=device-width">\n<pre>\n';
  for (const { name, folder } of entries) {
    if (!/^[A-Za-z0-9._-]+$/.test(name)) throw new Error(`name needs escaping in this check: ${name}`);
    const shown = folder ? `${name}/` : name;
    body += `<a href="${shown}">${shown}</a>\n`;
  }
  return `${body}</pre>\n`;
}
