/*
 * Implements the shared memory count and each connection's share of it. MemoryBudget keeps the
 * bytes left in one atomic that takeLeft lowers by compare-and-swap and give raises; kept mappings
 * take their pages from it while kept and return them on reuse or drop. Every change that may move
 * what the shares hold goes through rose or fell, which track a peak and tell the watcher of a
 * drain. MemoryShare charges the budget only for what it holds beyond its allowance and tells its
 * own watcher when that charge starts or stops.
 */
#include "memory_share.hpp"

namespace zolk {

bool MemoryBudget::take(std::size_t bytes) {
  // On a shortfall the kept mappings are all unmapped, their pages credited, and the take is tried
  // once more. A failure still counts as a fall, since the drop lowered what is held.
  if (!takeLeft(bytes)) {
    // What is kept for reuse gives way to what a peer needs now.
    const std::size_t kept = kept_.dropAll();
    left_.fetch_add(kept, std::memory_order_relaxed);
    if (!takeLeft(bytes)) {
      fell();
      return false;
    }
  }
  rose();
  return true;
}

bool MemoryBudget::takeLeft(std::size_t bytes) {
  std::size_t left = left_.load(std::memory_order_relaxed);
  // On failure the weak exchange reloads left, so the check is redone against the fresh value and
  // left never goes below zero.
  do {
    if (left < bytes) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  return true;
}

void MemoryBudget::give(std::size_t bytes) {
  if (bytes == 0) return;
  left_.fetch_add(bytes, std::memory_order_relaxed);
  fell();
}

void MemoryBudget::opened() {
  shares_.fetch_add(1, std::memory_order_relaxed);
  rose();
}

void MemoryBudget::closed() {
  shares_.fetch_sub(1, std::memory_order_relaxed);
  fell();
}

std::size_t MemoryBudget::heldAtMost() const {
  const std::size_t left = left_.load(std::memory_order_relaxed);
  const std::size_t drawn = bytes_ > left ? bytes_ - left : 0;
  return drawn + shares_.load(std::memory_order_relaxed) * MemoryShare::kOwnAllowance;
}

void MemoryBudget::rose() {
  const std::size_t now = heldAtMost();
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void MemoryBudget::fell() {
  const std::size_t now = heldAtMost();
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  // Tells only when now is at most half the peak and at least kLeastDrain below it. For example, a
  // peak of 1.2 MiB with 0.4 MiB now does not tell, since 0.4 + 1 exceeds 1.2.
  if (now + kLeastDrain > peak || now > peak / 2) return;
  // The peak starts again from here; the one thread that moves it tells.
  if (peak_.compare_exchange_strong(peak, now, std::memory_order_relaxed) && watcher_) watcher_->drained();
}

void MemoryBudget::keep(const KeptMappings::Mapping& mapping) {
  // The pages are taken from left before the put. When the list is full they are credited back,
  // and the mapping is unmapped like one that is not keepable.
  if (KeptMappings::keepable(mapping) && takeLeft(mapping.populated)) {
    if (kept_.put(mapping)) return;
    left_.fetch_add(mapping.populated, std::memory_order_relaxed);
  }
  KeptMappings::unmap(mapping);
}

std::optional<KeptMappings::Mapping> MemoryBudget::reuse(std::size_t size) {
  auto mapping = kept_.take(size);
  if (mapping) left_.fetch_add(mapping->populated, std::memory_order_relaxed);
  return mapping;
}

bool MemoryShare::hold(std::size_t bytes) {
  const std::size_t before = charged();
  // Only growth of the charge is taken. Holding 2 KiB more on top of 3 KiB moves the charge from 0
  // to 1 KiB, so 1 KiB is drawn; held_ changes only once the take succeeds.
  const std::size_t after = charge(held_ + bytes);
  if (after > before && !budget_.take(after - before)) return false;
  held_ += bytes;
  charged(before, after);
  return true;
}

void MemoryShare::release(std::size_t bytes) {
  const std::size_t before = charged();
  held_ -= bytes;
  // Mirrors hold: what goes back is the fall of the charge, which stays zero while held remains
  // within the allowance.
  const std::size_t after = charge(held_);
  budget_.give(before - after);
  charged(before, after);
}

void MemoryShare::charged(std::size_t before, std::size_t after) {
  charged_.store(after, std::memory_order_relaxed);
  // The watcher is told only when the charge crosses zero, not on every change.
  if (watcher_ && (before == 0) != (after == 0)) watcher_->drawing(after > 0);
}

}  // namespace zolk
