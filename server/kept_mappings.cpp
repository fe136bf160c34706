/*
 * Keeps up to kMostKept mappings in one vector guarded by a mutex. put appends while there is
 * room, take removes the exact-size entry with the most pages, and dropAll empties the list and
 * unmaps everything outside the lock.
 */
#include "kept_mappings.hpp"

#include <sys/mman.h>

#include <algorithm>

namespace zolk {

bool KeptMappings::put(const Mapping& mapping) {
  std::lock_guard lock(mutex_);
  if (kept_.size() >= kMostKept) return false;
  kept_.push_back(mapping);
  return true;
}

std::optional<KeptMappings::Mapping> KeptMappings::take(std::size_t size) {
  std::lock_guard lock(mutex_);
  std::optional<Mapping> found;
  auto best = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    // Only an exact size qualifies. Among those, the first with the largest populated count wins,
    // so a tie keeps the earlier entry.
    if (it->size == size && (best == kept_.end() || it->populated > best->populated)) best = it;
  }
  if (best == kept_.end()) return found;
  // The found slot is refilled with the last entry and the last is popped: removal in constant
  // time that does not keep the order.
  found = *best;
  *best = kept_.back();
  kept_.pop_back();
  return found;
}

std::size_t KeptMappings::dropAll() {
  std::vector<Mapping> dropped;
  {
    std::lock_guard lock(mutex_);
    // Swapping takes the list out under the lock, so the costly munmap calls run without it. The
    // reserve gives the emptied vector back its capacity, so put never reallocates while holding
    // the lock.
    dropped.swap(kept_);
    kept_.reserve(kMostKept);
  }
  std::size_t pages = 0;
  for (const Mapping& mapping : dropped) {
    pages += mapping.populated;
    unmap(mapping);
  }
  return pages;
}

void KeptMappings::unmap(const Mapping& mapping) { ::munmap(mapping.bytes, mapping.size); }

}  // namespace zolk
