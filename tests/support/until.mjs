// Polls `check` (sync or async) until it gives a truthy value, and returns that value. After `timeoutMs`
// it fails naming `what` (a text, or a function giving one at that moment) and the last value seen.
export async function until(check, { what = 'condition', timeoutMs = 15000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) {
      const described = typeof what === 'function' ? what() : what;
      throw new Error(`timed out waiting for ${described}; last value: ${JSON.stringify(value)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
