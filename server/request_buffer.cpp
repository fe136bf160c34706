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
  const std::size_t grown = std::min(limit_, std::max(kFirstCapacity, capacity_ * 2));
  const std::size_t extra = grown - capacity_;
  if (!share_.hold(extra)) return Room::OverBudget;
  try {
    reallocate(grown);
  } catch (...) {
    share_.release(extra);
    throw;
  }
  return Room::Ready;
}

void RequestBuffer::settle() {
  const std::size_t settled = std::max(kFirstCapacity, std::bit_ceil(end_ - begin_));
  if (settled >= capacity_) return;
  const std::size_t before = capacity_;
  reallocate(settled);
  share_.release(before - settled);
}

void RequestBuffer::clear() {
  storage_.reset();
  share_.release(capacity_);
  capacity_ = begin_ = end_ = 0;
}

RequestBuffer::Storage RequestBuffer::allocate(std::size_t capacity) {
  if (capacity < kMappedFrom) return Storage(new char[capacity], Release{capacity});
  void* mapped =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return Storage(static_cast<char*>(mapped), Release{capacity});
}

void RequestBuffer::Release::operator()(char* bytes) const {
  if (capacity < kMappedFrom) {
    delete[] bytes;
  } else {
    ::munmap(bytes, capacity);
  }
}

void RequestBuffer::reallocate(std::size_t capacity) {
  Storage storage = allocate(capacity);
  const std::size_t size = end_ - begin_;
  if (size > 0) std::memcpy(storage.get(), storage_.get() + begin_, size);
  storage_ = std::move(storage);
  capacity_ = capacity;
  begin_ = 0;
  end_ = size;
}

}  // namespace zolk
