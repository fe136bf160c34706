#pragma once

#include "router.hpp"

#include <cstdint>
#include <system_error>

namespace zolk {

// Listens on every interface (IPv6 and IPv4) on the port and serves connections through the router on
// one io_context per core; announces the address it listens on. Returns only when listening fails,
// after writing the failure to standard error.
std::error_code listenAndServe(const Router& router, std::uint16_t port);

}  // namespace zolk
