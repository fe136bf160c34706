#pragma once

#include "large_block.hpp"
#include "memory_share.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace zolk {

// The bytes a connection has received and not yet parsed. It starts small and doubles as a request needs,
// up to a limit (the header limit: nothing unparsed is larger); its room is held in the connection's
// share, and given back once the request's header has been read (settle). Past a few pages its bytes
// live in one mapping of the whole limit, whose pages are taken from the system only as the room
// grows, so that growing never copies what is there.
class RequestBuffer {
 public:
  // The first read's room: a whole request of most clients, small enough for ten thousand idle
  // connections; and what a connection keeps between requests.
  static constexpr std::size_t kFirstCapacity = 1 << 10;

  RequestBuffer(MemoryShare& share, std::size_t limit) : share_(share), limit_(limit) {}
  ~RequestBuffer();
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;

  std::string_view data() const { return {storage_.get() + begin_, end_ - begin_}; }
  void consume(std::size_t bytes);

  // Room for the next read, or why there is none: the unparsed bytes fill the limit, or growing would
  // take more than the budget has left.
  enum class Room { Ready, AtLimit, OverBudget };
  Room makeRoom();
  // What growing takes from the share when the room is full: the room's next step.
  std::size_t nextGrowth() const;
  // The room made: where the next read goes, then commit what it brought.
  std::span<char> space() { return {storage_.get() + end_, capacity_ - end_}; }
  void commit(std::size_t bytes) { end_ += bytes; }

  // Once a request's header has been read: back to the size of a first read, or to what the bytes
  // still unparsed need.
  void settle();
  // Drops every byte and the room with them, as a connection that reads no more requests does.
  void clear();

  std::size_t capacity() const { return capacity_; }

 private:
  // A buffer's bytes: from the allocator, or a mapping of `mapped` bytes that goes straight back to the
  // system when done (the allocator would keep freed blocks of this size for reuse, so a burst of large
  // requests would leave its memory resident after it).
  struct Release {
    std::size_t mapped;
    void operator()(char* bytes) const;
  };
  using Storage = std::unique_ptr<char[], Release>;

  bool mapped() const { return storage_.get_deleter().mapped > 0; }
  // Room for `capacity` bytes: in place where the buffer grows within its mapping, else in new storage
  // with the unparsed bytes moved there.
  void resize(std::size_t capacity);

  MemoryShare& share_;
  std::size_t limit_;
  Storage storage_{nullptr, Release{0}};
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zolk
