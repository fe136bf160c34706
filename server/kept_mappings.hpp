#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace zolk {

// Mappings that read buffers let go of, kept with their pages for the next buffer that needs one of the
// same size. Unmapping costs far more than a request of a few tens of KiB: the system flushes every
// other thread's view of the pages with them. Only a few are kept, each with few pages; the budget that
// holds them counts their pages (MemoryBudget::keep).
class KeptMappings {
 public:
  struct Mapping {
    char* bytes = nullptr;
    // The whole mapping, and how much of it from the start has its pages.
    std::size_t size = 0;
    std::size_t populated = 0;
  };

  static constexpr std::size_t kMostKept = 8;
  // A mapping with more pages than this goes back to the system: only a request that large grew it so
  // far, and it costs the unmapping many times over.
  static constexpr std::size_t kLargestKept = 128 << 10;

  KeptMappings() { kept_.reserve(kMostKept); }
  ~KeptMappings() { dropAll(); }
  KeptMappings(const KeptMappings&) = delete;
  KeptMappings& operator=(const KeptMappings&) = delete;

  static bool keepable(const Mapping& mapping) { return mapping.populated <= kLargestKept; }
  // Keeps `mapping`, or gives it back where kMostKept are kept: false then, and the caller unmaps it.
  bool put(const Mapping& mapping);
  // A kept mapping of `size` bytes, the one with the most pages; none where none is kept.
  std::optional<Mapping> take(std::size_t size);
  // Unmaps every kept mapping; the pages they had.
  std::size_t dropAll();

  static void unmap(const Mapping& mapping);

 private:
  std::mutex mutex_;
  std::vector<Mapping> kept_;
};

}  // namespace zolk
