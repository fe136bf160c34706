#pragma once

namespace zolk {

// Ends the process with the status after the exit-time handlers have run, so no queued output is lost.
// The server thread may still be serving: its shared state is never destroyed, so it can go on safely
// until the process is gone.
[[noreturn]] void endProcess(int status);

}  // namespace zolk
