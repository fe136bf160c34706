#pragma once

namespace zolk {

// Ends the process with the status once standard output and error are flushed. The server thread may
// still be serving, so no static destructor is run under it.
[[noreturn]] void endProcess(int status);

}  // namespace zolk
