#include "request_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zolk {

RequestBuffer::~RequestBuffer() { share_.release(capacity_); }

void RequestBuffer::consume(std::size_t bytes) {
  begin_ += bytes;
  if (begin_ == end_) begin_ = end_ = 0;
}

RequestBuffer::Room RequestBuffer::makeRoom() {
  if (end_ < capacity_) return Room::Ready;
  if (begin_ > 0) {
    // A request's bytes were parsed away: the rest moves to the front.
    std::memmove(storage_.get(), storage_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    return Room::Ready;
  }
  if (capacity_ >= limit_) return Room::AtLimit;
  const std::size_t extra = nextGrowth();
  if (!share_.hold(extra)) return Room::OverBudget;
  try {
    resize(capacity_ + extra);
  } catch (...) {
    share_.release(extra);
    throw;
  }
  return Room::Ready;
}

std::size_t RequestBuffer::nextGrowth() const {
  return std::min(limit_, std::max(kFirstCapacity, capacity_ * 2)) - capacity_;
}

void RequestBuffer::settle() {
  const std::size_t settled = std::max(kFirstCapacity, std::bit_ceil(end_ - begin_));
  if (settled >= capacity_) return;
  const std::size_t before = capacity_;
  resize(settled);
  share_.release(before - settled);
}

void RequestBuffer::clear() {
  storage_ = Storage{nullptr, Release{0}};
  share_.release(capacity_);
  capacity_ = begin_ = end_ = 0;
}

void RequestBuffer::Release::operator()(char* bytes) const {
  if (mapped > 0) {
    ::munmap(bytes, mapped);
  } else {
    delete[] bytes;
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

void RequestBuffer::resize(std::size_t capacity) {
  const std::size_t size = end_ - begin_;
  if (capacity > capacity_ && mapped()) {
    takePages(storage_.get() + capacity_, capacity - capacity_);
    capacity_ = capacity;
    return;
  }
  // Smaller, or out of the allocator's storage: new storage, so that what is left goes back whole.
  Storage storage{nullptr, Release{0}};
  if (capacity < kLargeBlock) {
    storage = Storage(new char[capacity], Release{0});
  } else {
    void* mapping = ::mmap(nullptr, limit_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    storage = Storage(static_cast<char*>(mapping), Release{limit_});
    takePages(static_cast<char*>(mapping), capacity);
  }
  if (size > 0) std::memcpy(storage.get(), storage_.get() + begin_, size);
  storage_ = std::move(storage);
  capacity_ = capacity;
  begin_ = 0;
  end_ = size;
}

}  // namespace zolk
