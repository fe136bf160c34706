#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace zolk {

// How long one request waits for memory, however many of its steps fall short (each growth of its read
// buffer, its parsed fields, its answer): while the connections closed for it go, it looks again after a
// millisecond, then twice as long each time up to 64 ms, and after kMostLooks looks in all (about a
// second) it is refused for the server's own shortage. Memory found meanwhile does not start the wait
// again; the next request on the connection does. Many requests may wait at once, and each look takes
// the table's lock.
class MemoryWait {
 public:
  static constexpr int kMostLooks = 20;

  // The pause before the next look, or none once the request has waited its time.
  std::optional<std::chrono::milliseconds> nextPause() {
    if (looks_ >= kMostLooks) return std::nullopt;
    return std::min(kFirstPause * (1 << std::min(looks_++, 6)), kLongestPause);
  }
  // A new request: it has not waited yet.
  void restart() { looks_ = 0; }

 private:
  static constexpr std::chrono::milliseconds kFirstPause{1};
  static constexpr std::chrono::milliseconds kLongestPause{64};
  int looks_ = 0;
};

}  // namespace zolk
