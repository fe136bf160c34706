// A connection's read buffer: it grows as a request needs up to its limit, holding its room in the
// connection's share, and settles back to its first size once the header is read, keeping the bytes that
// follow it. The mappings of large buffers are kept for the next buffer, few and with few pages, their
// pages counted in the budget until reused, and given up where a peer needs the budget.
#include "request_buffer.hpp"
#include "kept_mappings.hpp"
#include "large_block.hpp"
#include "memory_share.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zolk::KeptMappings;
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

// Where a buffer's bytes live: the start of its storage while nothing has been consumed.
const char* storageOf(const RequestBuffer& buffer) { return buffer.data().data(); }

TEST(RequestBuffer, ItsMappingIsKeptCountedAndServesTheNextBufferThatOutgrowsItsAllowance) {
  MemoryBudget budget(1 << 20);
  MemoryShare firstShare(budget);
  RequestBuffer first(firstShare, 1 << 20);
  ASSERT_EQ(fillTo(first, 40 << 10), Room::Ready);
  ASSERT_EQ(first.capacity(), std::size_t{64} << 10);
  const char* mapping = storageOf(first);
  first.consume(40 << 10);
  first.settle();
  EXPECT_EQ(firstShare.held(), kFirst);
  // The kept pages are drawn on the budget, as though the buffer still held them (looking at what is
  // left by taking it would have the kept mapping give way).
  EXPECT_EQ(budget.heldAtMost(), (64 << 10) + kOwn);

  // A buffer past its own allowance takes the kept mapping, with all its pages as room.
  MemoryShare secondShare(budget);
  RequestBuffer second(secondShare, 1 << 20);
  ASSERT_EQ(fillTo(second, kOwn + 1, 'y'), Room::Ready);
  EXPECT_EQ(storageOf(second), mapping);
  EXPECT_EQ(second.capacity(), std::size_t{64} << 10);
  EXPECT_EQ(second.data(), std::string(kOwn + 1, 'y'));
  EXPECT_EQ(secondShare.held(), std::size_t{64} << 10);
  EXPECT_EQ(budget.heldAtMost(), (64 << 10) - kOwn + 2 * kOwn) << "counted once, in the share";

  // A mapping of another size is never taken.
  MemoryShare thirdShare(budget);
  RequestBuffer third(thirdShare, 512 << 10);
  second.clear();
  ASSERT_EQ(fillTo(third, 40 << 10), Room::Ready);
  EXPECT_NE(storageOf(third), mapping);
}

TEST(RequestBuffer, FewMappingsAreKeptAndOnlyWithFewPages) {
  MemoryBudget budget(16 << 20);
  {
    // One with more pages than are kept goes back to the system.
    MemoryShare share(budget);
    RequestBuffer buffer(share, 1 << 20);
    ASSERT_EQ(fillTo(buffer, KeptMappings::kLargestKept + 1), Room::Ready);
  }
  EXPECT_EQ(budget.heldAtMost(), 0u);

  // Of many let go at once, kMostKept are kept, each with its pages counted.
  {
    std::vector<std::unique_ptr<MemoryShare>> shares;
    std::vector<std::unique_ptr<RequestBuffer>> buffers;
    for (std::size_t i = 0; i < KeptMappings::kMostKept + 3; ++i) {
      shares.push_back(std::make_unique<MemoryShare>(budget));
      buffers.push_back(std::make_unique<RequestBuffer>(*shares.back(), 1 << 20));
      ASSERT_EQ(fillTo(*buffers.back(), zolk::kLargeBlock), Room::Ready);
    }
  }
  EXPECT_EQ(budget.heldAtMost(), KeptMappings::kMostKept * zolk::kLargeBlock);
  budget.dropKept();
  EXPECT_EQ(budget.heldAtMost(), 0u);
}

TEST(RequestBuffer, KeptMappingsGiveWayToAPeerThatNeedsTheBudget) {
  MemoryBudget budget(200 << 10);
  MemoryShare firstShare(budget);
  RequestBuffer first(firstShare, 1 << 20);
  ASSERT_EQ(fillTo(first, 100 << 10), Room::Ready);
  first.clear();
  ASSERT_EQ(budget.heldAtMost(), (128 << 10) + kOwn) << "128 KiB kept";

  MemoryShare other(budget);
  EXPECT_TRUE(other.hold(kOwn + (150 << 10)));
  other.release(kOwn + (150 << 10));
  EXPECT_EQ(budget.heldAtMost(), 2 * kOwn) << "what was kept went back to the system";
}
}  // namespace
