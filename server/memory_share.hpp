#pragma once

#include "kept_mappings.hpp"

#include <atomic>
#include <cstddef>
#include <optional>

namespace zolk {

// What all connections together may hold for their peers beyond each one's small allowance of its own,
// and the read buffers' mappings kept for reuse, whose pages it counts as held. Shared by the connections
// of every thread.
// It also follows the most that the shares may hold at once (what they draw, and each one's allowance),
// and tells its watcher once that has fallen well below its peak: a burst of peers has gone, and what
// the allocator kept of their memory may go back to the system.
class MemoryBudget {
 public:
  // A fall from the peak that tells: by half, and by this much at least.
  static constexpr std::size_t kLeastDrain = 1 << 20;

  class Watcher {
   public:
    virtual void drained() = 0;

   protected:
    ~Watcher() = default;
  };

  explicit MemoryBudget(std::size_t bytes) : bytes_(bytes), left_(bytes) {}

  // Who is told of a drain, from now on: set while no share is open.
  void watch(Watcher* watcher) { watcher_ = watcher; }

  // Takes `bytes` if that many are left, once the kept mappings have gone where they are needed.
  bool take(std::size_t bytes);
  void give(std::size_t bytes);

  // A share opens or closes.
  void opened();
  void closed();
  // The most the shares hold now: what they draw and their allowances. Other threads may change it.
  std::size_t heldAtMost() const;

  // Keeps a read buffer's mapping for reuse where it has few pages, room is left among those kept, and
  // the budget has what its pages take; else unmaps it.
  void keep(const KeptMappings::Mapping& mapping);
  // A kept mapping of `size` bytes, its pages no longer counted; none where none is kept.
  std::optional<KeptMappings::Mapping> reuse(std::size_t size);
  // Unmaps the kept mappings.
  void dropKept() { give(kept_.dropAll()); }

 private:
  bool takeLeft(std::size_t bytes);
  // After the most held may have risen or fallen.
  void rose();
  void fell();

  const std::size_t bytes_;
  std::atomic<std::size_t> left_;
  std::atomic<std::size_t> shares_{0};
  std::atomic<std::size_t> peak_{0};
  Watcher* watcher_ = nullptr;
  KeptMappings kept_;
};

// What one connection holds for its peer: the bytes of the request it reads, the answer it made and
// what it keeps for the request log. The first kOwnAllowance bytes are its own; whatever it holds beyond
// them is drawn from the budget, so that an ordinary request seldom touches the shared count.
class MemoryShare {
 public:
  static constexpr std::size_t kOwnAllowance = 4 << 10;

  // Told when the share starts drawing on the budget and when it stops: those that draw are the ones
  // that can give memory back when it runs short.
  class Watcher {
   public:
    virtual void drawing(bool draws) = 0;

   protected:
    ~Watcher() = default;
  };

  explicit MemoryShare(MemoryBudget& budget, Watcher* watcher = nullptr)
      : budget_(budget), watcher_(watcher) {
    budget_.opened();
  }
  ~MemoryShare() {
    budget_.give(charged());
    budget_.closed();
  }
  MemoryShare(const MemoryShare&) = delete;
  MemoryShare& operator=(const MemoryShare&) = delete;

  // Holds `bytes` more where the budget has what that takes beyond the allowance; false changes nothing.
  bool hold(std::size_t bytes);
  // Gives back `bytes` of what `hold` took.
  void release(std::size_t bytes);

  std::size_t held() const { return held_; }
  MemoryBudget& budget() const { return budget_; }
  // What it draws on the budget now; other threads may read it.
  std::size_t charged() const { return charged_.load(std::memory_order_relaxed); }

 private:
  static std::size_t charge(std::size_t held) { return held > kOwnAllowance ? held - kOwnAllowance : 0; }
  void charged(std::size_t before, std::size_t after);

  MemoryBudget& budget_;
  Watcher* watcher_;
  std::size_t held_ = 0;
  // Written only by the connection's own thread.
  std::atomic<std::size_t> charged_{0};
};

}  // namespace zolk
