#pragma once

#include <atomic>
#include <cstddef>

namespace zolk {

// What all connections together may hold for their peers beyond each one's small allowance of its own.
// Shared by the connections of every thread.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t bytes) : left_(bytes) {}

  // Takes `bytes` if that many are left.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> left_;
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
      : budget_(budget), watcher_(watcher) {}
  ~MemoryShare() { budget_.give(charged()); }
  MemoryShare(const MemoryShare&) = delete;
  MemoryShare& operator=(const MemoryShare&) = delete;

  // Holds `bytes` more where the budget has what that takes beyond the allowance; false changes nothing.
  bool hold(std::size_t bytes);
  // Gives back `bytes` of what `hold` took.
  void release(std::size_t bytes);

  std::size_t held() const { return held_; }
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
