#pragma once

#include "router.hpp"
#include "sealed_tree.hpp"

#include <cstdint>
#include <system_error>

namespace zolk {

// Listens on every interface (IPv6 and IPv4) on the port and serves connections through the router on
// one io_context per core; announces the address it listens on. Answers send large files from
// `sealed` where given. Returns only when listening fails, after writing the failure to standard error.
// The calling thread and the serving threads keep SIGPIPE blocked: sendfile cannot be told not to
// raise it, and a peer that left must never end the process.
std::error_code listenAndServe(const Router& router, std::uint16_t port, const SealedTree* sealed);

}  // namespace zolk
