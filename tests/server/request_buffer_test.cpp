// A connection's read buffer: it grows as a request needs up to its limit, holding its room in the
// connection's share, and settles back to its first size once the header is read, keeping the bytes that
// follow it.
#include "request_buffer.hpp"
#include "memory_share.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zolk::MemoryBudget;
using zolk::MemoryShare;
using zolk::RequestBuffer;
using Room = RequestBuffer::Room;
constexpr std::size_t kOwn = MemoryShare::kOwnAllowance;
constexpr std::size_t kFirst = RequestBuffer::kFirstCapacity;

// Whether the budget has `bytes` left, leaving it as it was.
bool hasLeft(MemoryBudget& budget, std::size_t bytes) {
  if (!budget.take(bytes)) return false;
  budget.give(bytes);
  return true;
}

// Fills the buffer's room with `byte` until it holds `size` bytes; the room it last had to make.
Room fillTo(RequestBuffer& buffer, std::size_t size, char byte = 'x') {
  while (buffer.data().size() < size) {
    const Room room = buffer.makeRoom();
    if (room != Room::Ready) return room;
    const auto space = buffer.space();
    const std::size_t n = std::min(space.size(), size - buffer.data().size());
    std::memset(space.data(), byte, n);
    buffer.commit(n);
  }
  return Room::Ready;
}

TEST(RequestBuffer, GrowsToItsLimitHoldingItsRoomInTheShare) {
  MemoryBudget budget(1 << 20);
  {
    MemoryShare share(budget);
    RequestBuffer buffer(share, 256 << 10);
    EXPECT_EQ(fillTo(buffer, 256 << 10), Room::Ready);
    EXPECT_EQ(buffer.makeRoom(), Room::AtLimit);
    EXPECT_EQ(buffer.data(), std::string(256 << 10, 'x'));
    EXPECT_EQ(share.held(), std::size_t{256} << 10);
    EXPECT_FALSE(hasLeft(budget, (1 << 20) - (256 << 10) + kOwn + 1));
    EXPECT_TRUE(hasLeft(budget, (1 << 20) - (256 << 10) + kOwn));
  }
  EXPECT_TRUE(hasLeft(budget, 1 << 20)) << "the budget is whole once the buffer has gone";
}

TEST(RequestBuffer, IsRefusedWhereGrowingWouldTakeMoreThanTheBudgetHasLeft) {
  MemoryBudget budget(60 << 10);
  MemoryShare firstShare(budget);
  MemoryShare secondShare(budget);
  RequestBuffer first(firstShare, 1 << 20);
  RequestBuffer second(secondShare, 1 << 20);
  EXPECT_EQ(fillTo(first, 64 << 10), Room::Ready);  // 64 KiB held, 60 KiB of it drawn
  EXPECT_EQ(fillTo(second, 64 << 10), Room::OverBudget);
  // The refused buffer keeps what it has: within its own allowance.
  EXPECT_EQ(second.data().size(), kOwn);
}

TEST(RequestBuffer, SettlesBackToItsFirstSizeKeepingTheBytesAfterTheHeader) {
  MemoryBudget budget(1 << 20);
  MemoryShare share(budget);
  RequestBuffer buffer(share, 1 << 20);
  ASSERT_EQ(fillTo(buffer, 500 << 10), Room::Ready);
  buffer.consume((500 << 10) - 3000);  // the header, parsed; 3000 bytes of the body follow
  buffer.settle();
  EXPECT_EQ(buffer.capacity(), std::size_t{4} << 10);
  EXPECT_EQ(buffer.data(), std::string(3000, 'x'));
  EXPECT_EQ(share.held(), buffer.capacity());
  EXPECT_TRUE(hasLeft(budget, 1 << 20)) << "a settled buffer draws nothing";

  // A request within the allowance leaves no more room behind it than a first read's either.
  buffer.consume(3000);
  ASSERT_EQ(fillTo(buffer, 3000, 'y'), Room::Ready);
  buffer.consume(3000);
  buffer.settle();
  EXPECT_EQ(buffer.capacity(), kFirst);
  EXPECT_EQ(share.held(), kFirst);
}

TEST(RequestBuffer, ClearedItGivesBackAllItsRoom) {
  MemoryBudget budget(1 << 20);
  MemoryShare share(budget);
  RequestBuffer buffer(share, 1 << 20);
  ASSERT_EQ(fillTo(buffer, 900 << 10), Room::Ready);
  buffer.clear();
  EXPECT_TRUE(buffer.data().empty());
  EXPECT_EQ(share.held(), 0u);
  EXPECT_TRUE(hasLeft(budget, 1 << 20));
  // And it can read again from nothing.
  EXPECT_EQ(fillTo(buffer, 10), Room::Ready);
  EXPECT_EQ(buffer.data(), "xxxxxxxxxx");
}

TEST(RequestBuffer, MovesWhatIsLeftToTheFrontRatherThanGrow) {
  MemoryBudget budget(0);
  MemoryShare share(budget);
  RequestBuffer buffer(share, 1 << 20);
  ASSERT_EQ(fillTo(buffer, kOwn), Room::Ready);
  const std::size_t capacity = buffer.capacity();
  buffer.consume(kOwn - 10);
  EXPECT_EQ(fillTo(buffer, kOwn), Room::Ready);
  EXPECT_EQ(buffer.capacity(), capacity);
}
}  // namespace
