#include "memory_share.hpp"

namespace zolk {

bool MemoryBudget::take(std::size_t bytes) {
  std::size_t left = left_.load(std::memory_order_relaxed);
  do {
    if (left < bytes) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  return true;
}

bool MemoryShare::hold(std::size_t bytes) {
  const std::size_t before = charged();
  const std::size_t after = charge(held_ + bytes);
  if (after > before && !budget_.take(after - before)) return false;
  held_ += bytes;
  charged(before, after);
  return true;
}

void MemoryShare::release(std::size_t bytes) {
  const std::size_t before = charged();
  held_ -= bytes;
  const std::size_t after = charge(held_);
  budget_.give(before - after);
  charged(before, after);
}

void MemoryShare::charged(std::size_t before, std::size_t after) {
  charged_.store(after, std::memory_order_relaxed);
  if (watcher_ && (before == 0) != (after == 0)) watcher_->drawing(after > 0);
}

}  // namespace zolk
