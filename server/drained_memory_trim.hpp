#pragma once

#include "memory_share.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zolk {

// Gives back to the system what the allocator keeps of a burst of peers' memory, once the budget tells
// that the burst has drained: the kept read-buffer mappings, and the free pages of every arena
// (malloc_trim). Neither the allocator nor the buffers give them back on their own, since doing so on
// every free would cost each request far more than its bytes. The trimming walks every arena and can
// take milliseconds, so it runs on a thread of its own, no request waiting for it; and at most once in
// kLeastInterval, since a steady stream of large requests on a few connections drains as often as they
// are answered. A drain that comes meanwhile is trimmed once the interval has passed.
class DrainedMemoryTrim final : public MemoryBudget::Watcher {
 public:
  static constexpr auto kLeastInterval = std::chrono::seconds(1);

  // Watches `budget` from now on, until it is destroyed.
  explicit DrainedMemoryTrim(MemoryBudget& budget);
  ~DrainedMemoryTrim();
  DrainedMemoryTrim(const DrainedMemoryTrim&) = delete;
  DrainedMemoryTrim& operator=(const DrainedMemoryTrim&) = delete;

  void drained() override;

 private:
  void run();

  MemoryBudget& budget_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zolk
