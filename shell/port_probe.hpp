#pragma once

#include <cstdint>
#include <functional>

namespace zolk {

inline constexpr std::uint16_t kFirstServerPort = 8330;
inline constexpr int kMaxPortProbes = 1000;

// True when something accepts a TCP connection on 127.0.0.1 at the port. The connection is closed at
// once, so the program holding the port sees only a connection that ends straight away.
bool checkPort(std::uint16_t port);

// The first port from `first` upward that `isTaken` reports free, asking at most `maxProbes` times;
// where every probed port is taken, the port after the last one, unprobed.
std::uint16_t findServerPort(std::uint16_t first, int maxProbes,
                             const std::function<bool(std::uint16_t)>& isTaken);

}  // namespace zolk
