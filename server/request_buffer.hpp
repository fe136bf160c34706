#pragma once

#include "large_block.hpp"
#include "memory_share.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zolk {

// The bytes a connection has received and not yet parsed. It starts small and doubles as a request needs,
// up to a limit (the header limit: nothing unparsed is larger); its room is held in the connection's
// share, and given back once the request's header has been read (settle). From kLargeBlock on its bytes
// live in one mapping of the whole limit, whose pages are taken from the system only as the room
// grows, so that growing never copies what is there. A mapping it lets go of is kept for the next buffer
// where the budget can (MemoryBudget::keep); a kept one may come with more pages than asked, which then
// belong to the room.
class RequestBuffer {
 public:
  // The first read's room: a whole request of most clients, small enough for ten thousand idle
  // connections; and what a connection keeps between requests.
  static constexpr std::size_t kFirstCapacity = 1 << 10;

  RequestBuffer(MemoryShare& share, std::size_t limit) : share_(share), limit_(limit) {}
  ~RequestBuffer();
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;

  std::string_view data() const { return {bytes_ + begin_, end_ - begin_}; }
  void consume(std::size_t bytes);

  // Room for the next read, or why there is none: the unparsed bytes fill the limit, or growing would
  // take more than the budget has left.
  enum class Room { Ready, AtLimit, OverBudget };
  Room makeRoom();
  // What growing takes from the share when the room is full: the room's next step.
  std::size_t nextGrowth() const;
  // The room made: where the next read goes, then commit what it brought.
  std::span<char> space() { return {bytes_ + end_, capacity_ - end_}; }
  void commit(std::size_t bytes) { end_ += bytes; }

  // Once a request's header has been read: back to the size of a first read, or to what the bytes
  // still unparsed need.
  void settle();
  // Drops every byte and the room with them, as a connection that reads no more requests does.
  void clear();

  std::size_t capacity() const { return capacity_; }

 private:
  using Mapping = KeptMappings::Mapping;

  // Room for `capacity` bytes: in place where the buffer grows within its mapping, else in new storage
  // with the unparsed bytes moved there. With a mapping the room may come out larger, up to `most`.
  // Gives the storage left, for the caller to drop once the share no longer holds its room.
  Mapping resize(std::size_t capacity, std::size_t most);
  // A kept mapping of the limit with pages for `capacity` bytes or more, up to `most`, where the share
  // holds what it brings beyond `capacity`.
  std::optional<Mapping> keptMapping(std::size_t capacity, std::size_t most);
  // A new mapping of the limit with pages for `capacity` bytes.
  Mapping newMapping(std::size_t capacity) const;
  // Lets go of storage the buffer no longer uses: the allocator's back to it, a mapping to be kept or
  // unmapped.
  void drop(const Mapping& storage);

  MemoryShare& share_;
  std::size_t limit_;
  char* bytes_ = nullptr;
  // The mapping's size, or 0 where the bytes are the allocator's; its pages are the room's.
  std::size_t mapped_ = 0;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zolk
