/*
 * Runs one thread that sleeps until the budget reports a drain, then gives kept memory back. It
 * waits out at least kLeastInterval after each trim and merges any drains that arrive meanwhile
 * into the next trim.
 */
#include "drained_memory_trim.hpp"

#include <malloc.h>

namespace zolk {

DrainedMemoryTrim::DrainedMemoryTrim(MemoryBudget& budget) : budget_(budget) {
  budget_.watch(this);
  thread_ = std::thread([this] { run(); });
}

DrainedMemoryTrim::~DrainedMemoryTrim() {
  // The destructor stops watching before it stops the thread, then sets stopping_ under the lock
  // and joins the thread.
  budget_.watch(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DrainedMemoryTrim::drained() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void DrainedMemoryTrim::run() {
  std::unique_lock lock(mutex_);
  auto next = std::chrono::steady_clock::now();
  while (true) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    // This waits until `next` and returns early only to stop. For example, a drain 0.2 s after a
    // trim is handled at 1 s, and drains during that wait end in this one trim.
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    pending_ = false;
    // The lock is released around the slow work so that drained() never blocks on it.
    lock.unlock();
    budget_.dropKept();
    ::malloc_trim(0);
    next = std::chrono::steady_clock::now() + kLeastInterval;
    lock.lock();
  }
}

}  // namespace zolk
