#include "request_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zolk {

RequestBuffer::~RequestBuffer() { clear(); }

void RequestBuffer::consume(std::size_t bytes) {
  begin_ += bytes;
  if (begin_ == end_) begin_ = end_ = 0;
}

RequestBuffer::Room RequestBuffer::makeRoom() {
  if (end_ < capacity_) return Room::Ready;
  if (begin_ > 0) {
    // A request's bytes were parsed away: the rest moves to the front.
    std::memmove(bytes_, bytes_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    return Room::Ready;
  }
  if (capacity_ >= limit_) return Room::AtLimit;
  const std::size_t extra = nextGrowth();
  if (!share_.hold(extra)) return Room::OverBudget;
  Mapping before;
  try {
    before = resize(capacity_ + extra, limit_);
  } catch (...) {
    share_.release(extra);
    throw;
  }
  drop(before);
  return Room::Ready;
}

std::size_t RequestBuffer::nextGrowth() const {
  return std::min(limit_, std::max(kFirstCapacity, capacity_ * 2)) - capacity_;
}

void RequestBuffer::settle() {
  const std::size_t settled = std::max(kFirstCapacity, std::bit_ceil(end_ - begin_));
  if (settled >= capacity_) return;
  const Mapping before = resize(settled, settled);
  share_.release(before.populated - capacity_);
  drop(before);
}

void RequestBuffer::clear() {
  const Mapping before{bytes_, mapped_, capacity_};
  share_.release(capacity_);
  bytes_ = nullptr;
  mapped_ = capacity_ = begin_ = end_ = 0;
  drop(before);
}

void RequestBuffer::drop(const Mapping& storage) {
  if (storage.size > 0) {
    share_.budget().keep(storage);
  } else {
    delete[] storage.bytes;
  }
}

namespace {

// The pages of new room at once, in one call rather than a fault each, where the system can; where it
// cannot, they are taken as they are first written.
void takePages(char* from, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(from, bytes, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)bytes;
#endif
}

}  // namespace

std::optional<RequestBuffer::Mapping> RequestBuffer::keptMapping(std::size_t capacity, std::size_t most) {
  MemoryBudget& budget = share_.budget();
  auto kept = budget.reuse(limit_);
  if (!kept) return kept;
  if (kept->populated <= capacity) {
    if (kept->populated < capacity) takePages(kept->bytes + kept->populated, capacity - kept->populated);
    kept->populated = capacity;
    return kept;
  }
  if (kept->populated <= most && share_.hold(kept->populated - capacity)) return kept;
  budget.keep(*kept);
  return std::nullopt;
}

RequestBuffer::Mapping RequestBuffer::newMapping(std::size_t capacity) const {
  void* bytes = ::mmap(nullptr, limit_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) throw std::bad_alloc();
  takePages(static_cast<char*>(bytes), capacity);
  return {static_cast<char*>(bytes), limit_, capacity};
}

RequestBuffer::Mapping RequestBuffer::resize(std::size_t capacity, std::size_t most) {
  const std::size_t size = end_ - begin_;
  const Mapping before{bytes_, mapped_, capacity_};
  if (capacity > capacity_ && mapped_ > 0) {
    takePages(bytes_ + capacity_, capacity - capacity_);
    capacity_ = capacity;
    return {};
  }
  // Smaller, or out of the allocator's storage: new storage, so that what is left goes back whole. Past
  // the share's own allowance a kept mapping serves too: its pages are there already, and the request
  // that grew this far is likely to grow on.
  std::optional<Mapping> kept;
  if (capacity > MemoryShare::kOwnAllowance) kept = keptMapping(capacity, most);
  Mapping storage;
  if (kept) {
    storage = *kept;
  } else if (capacity < kLargeBlock) {
    storage = {new char[capacity], 0, capacity};
  } else {
    storage = newMapping(capacity);
  }
  if (size > 0) std::memcpy(storage.bytes, bytes_ + begin_, size);
  bytes_ = storage.bytes;
  mapped_ = storage.size;
  capacity_ = storage.populated;
  begin_ = 0;
  end_ = size;
  return before;
}

}  // namespace zolk
