#pragma once

#include <cstddef>

namespace zolk {

// Blocks of this size and more come from the system as mappings of their own and go straight back to it
// once freed: a large field or target, the answer made from them, a large read buffer. A browser's
// requests never make one.
inline constexpr std::size_t kLargeBlock = 32 << 10;

}  // namespace zolk
