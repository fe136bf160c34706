// The two firmware channels' information files of the fake default host, as routes for startFakeHost.
// Each channel answers what `set` gave it last; `hold` keeps the channel's next request waiting until the
// test releases it, so tests can let checks finish in any order.
export const CHANNELS = ['firmwares', 'zr5873'];

export const infoPath = (channel) => `/dist/${channel}/zr5873-app.json`;
export const imagePath = (channel) => `/dist/${channel}/zr5873-app.bin`;

export function firmwareFiles(initial = {}) {
  const answers = { ...initial };
  const routes = {};
  for (const channel of CHANNELS) {
    routes[infoPath(channel)] = () => {
      const answer = answers[channel];
      return typeof answer === 'function' ? answer() : answer;
    };
  }
  return {
    routes,
    set(channel, answer) { answers[channel] = answer; },
    // Returns release(answer): the held request then gets that answer. Later requests get the
    // channel's answer as it stood before the hold, unless `set` changes it meanwhile.
    hold(channel) {
      const before = answers[channel];
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      const held = () => {
        if (answers[channel] === held) answers[channel] = before;
        return gate;
      };
      answers[channel] = held;
      return release;
    },
  };
}
