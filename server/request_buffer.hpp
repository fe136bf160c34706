#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace zolk {

// What all connections together may hold of requests they have not finished reading, beyond each
// one's small allowance of its own. Shared by the connections of every thread.
class ReadBudget {
 public:
  explicit ReadBudget(std::size_t bytes) : left_(bytes) {}

  // Takes `bytes` if that many are left.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> left_;
};

// The bytes a connection has received and not yet parsed. It starts small and doubles as a request needs,
// up to a limit (the header limit: nothing unparsed is larger); what it holds beyond its own allowance
// is drawn from the budget, and given back once the request has been read (settle).
class RequestBuffer {
 public:
  // Held without drawing on the budget.
  static constexpr std::size_t kOwnAllowance = 16 << 10;

  RequestBuffer(ReadBudget& budget, std::size_t limit) : budget_(budget), limit_(limit) {}
  ~RequestBuffer();
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;

  std::string_view data() const { return {storage_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t bytes);

  // Room for the next read, or why there is none: the unparsed bytes fill the limit, or growing would
  // take more than the budget has left.
  enum class Room { Ready, AtLimit, OverBudget };
  Room makeRoom();
  // The room made: where the next read goes, then commit what it brought.
  std::span<char> space() { return {storage_.get() + end_, capacity_ - end_}; }
  void commit(std::size_t bytes) { end_ += bytes; }

  // Once a request has been read: back to the size of a first read (or to what the bytes after the
  // request need) where the request made it grow past the allowance.
  void settle();

  std::size_t capacity() const { return capacity_; }

 private:
  // A buffer's bytes. Those beyond the allowance are mapped from the system and handed straight back
  // when done: the allocator would keep freed blocks of this size for reuse, so a burst of large requests
  // would leave its memory resident after it.
  struct Release {
    std::size_t capacity;
    void operator()(char* bytes) const;
  };
  using Storage = std::unique_ptr<char[], Release>;
  static Storage allocate(std::size_t capacity);

  void reallocate(std::size_t capacity);
  static std::size_t charge(std::size_t capacity) {
    return capacity > kOwnAllowance ? capacity - kOwnAllowance : 0;
  }

  ReadBudget& budget_;
  std::size_t limit_;
  Storage storage_{nullptr, Release{0}};
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zolk
