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
  const std::size_t charged = charge(held_ + bytes);
  if (charged > charged_ && !budget_.take(charged - charged_)) return false;
  charged_ = charged;
  held_ += bytes;
  return true;
}

void MemoryShare::release(std::size_t bytes) {
  held_ -= bytes;
  const std::size_t charged = charge(held_);
  budget_.give(charged_ - charged);
  charged_ = charged;
}

}  // namespace zolk
