#pragma once

#include <exception>
#include <string_view>

namespace zolk {

// Reports on standard error a failure that escaped a connection's completion handler: the local date
// and time, the peer's address and what failed. The connection ends; the others go on. Alone in its
// file so that the fuzzer can link a definition of its own that stops at the first such failure.
void reportEscapedFailure(std::string_view peer, std::exception_ptr failure) noexcept;

}  // namespace zolk
