#pragma once

#include "router.hpp"
#include "tree_index.hpp"

#include <atomic>
#include <cstdint>
#include <system_error>

namespace zolk {

// The port the local server listens on; set before startHttpServer runs, read once when it starts.
extern std::atomic<std::uint16_t> serverPort;

// Serves the embedded tree under "/html/" on serverPort, on all network interfaces, for the life of
// the process. Returns only when listening fails (after writing the failure to standard error).
std::error_code startHttpServer();

// Registers the server's one route, "/html/*filepath" for each of the nine methods, answered from the
// tree by the file handler. The tree must outlive the router.
void routeTree(Router& router, const TreeIndex& tree);

}  // namespace zolk
