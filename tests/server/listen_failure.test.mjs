// zolk-serve on a port that another program holds: the failure on standard error, the start-up
// notices all written before the process ends, exit status 1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { SERVE_BIN } from '../support/tree.mjs';
import { startProcess } from '../support/process.mjs';

test('a port held by another program: reported, notices flushed, the program ends', async () => {
  const holder = createServer();
  await new Promise((resolve) => holder.listen(0, '0.0.0.0', resolve));
  const { port } = holder.address();
  try {
    const server = await startProcess(SERVE_BIN, [String(port)]);
    const { code } = await server.closed;
    const stdout = server.stdout();
    const stderr = server.stderr();
    assert.equal(code, 1);
    assert.match(stderr, new RegExp(`^\\[ZOLK-debug\\] \\[ERROR\\] listen tcp :${port}: .+\\n$`));
    assert.match(stdout, /Use embed files\n/);
    assert.equal(stdout.match(/\/html\/\*filepath/g)?.length, 9);
    assert.doesNotMatch(stdout, /Listening and serving/);
  } finally {
    holder.close();
  }
});
