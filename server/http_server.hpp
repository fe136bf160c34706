#pragma once

#include <atomic>
#include <cstdint>
#include <system_error>

namespace zolk {

// The port the local server listens on; set before startHttpServer runs, read once when it starts.
extern std::atomic<std::uint16_t> serverPort;

// Serves the embedded tree under "/html/" on serverPort, on all network interfaces, for the life of
// the process. Returns only when listening fails (after writing the failure to standard error).
std::error_code startHttpServer();

}  // namespace zolk
