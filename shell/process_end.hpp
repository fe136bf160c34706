#pragma once

namespace zolk {

// Ends the process with the status once the output still queued has been written, so no line is lost.
// The server thread may still be serving: its shared state is never destroyed, so it can go on safely
// until the process is gone.
[[noreturn]] void endProcess(int status);

}  // namespace zolk
