#pragma once

#include <cstddef>

namespace zolk {

// From this size on a read buffer lives in a mapping of its own, which it grows in place. A browser's
// requests never make one.
inline constexpr std::size_t kLargeBlock = 32 << 10;

}  // namespace zolk
