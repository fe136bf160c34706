// A connection's read buffer and the budget that all connections share: it grows as a request needs, up
// to its limit, drawing beyond its own allowance on the budget; it settles back once the request is
// read, keeping the bytes that follow it; the budget is whole again once buffers go.
#include "request_buffer.hpp"
#include "request_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <cstring>
#include <string>

namespace {

using zolk::ReadBudget;
using zolk::RequestBuffer;
using Room = RequestBuffer::Room;
constexpr std::size_t kOwn = RequestBuffer::kOwnAllowance;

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

TEST(RequestBuffer, GrowsToItsLimitDrawingOnTheBudgetBeyondItsAllowance) {
  ReadBudget budget(1 << 20);
  {
    RequestBuffer buffer(budget, 256 << 10);
    EXPECT_EQ(fillTo(buffer, kOwn), Room::Ready);
    EXPECT_TRUE(budget.take(1 << 20)) << "nothing drawn within the allowance";
    budget.give(1 << 20);

    EXPECT_EQ(fillTo(buffer, 256 << 10), Room::Ready);
    EXPECT_EQ(buffer.makeRoom(), Room::AtLimit);
    EXPECT_EQ(buffer.data(), std::string(256 << 10, 'x'));
    EXPECT_FALSE(budget.take((1 << 20) - (256 << 10) + kOwn + 1));
    EXPECT_TRUE(budget.take((1 << 20) - (256 << 10) + kOwn));
    budget.give((1 << 20) - (256 << 10) + kOwn);
  }
  EXPECT_TRUE(budget.take(1 << 20)) << "the budget is whole once the buffer has gone";
}

TEST(RequestBuffer, IsRefusedWhereGrowingWouldTakeMoreThanTheBudgetHasLeft) {
  ReadBudget budget(60 << 10);
  RequestBuffer first(budget, 1 << 20);
  RequestBuffer second(budget, 1 << 20);
  EXPECT_EQ(fillTo(first, 64 << 10), Room::Ready);  // 64 KiB held, 48 KiB of it drawn
  EXPECT_EQ(fillTo(second, 64 << 10), Room::OverBudget);
  // The refused buffer keeps what it has: within its own allowance.
  EXPECT_EQ(second.data().size(), kOwn);
}

TEST(RequestBuffer, SettlesBackOnceARequestIsReadKeepingTheBytesAfterIt) {
  ReadBudget budget(1 << 20);
  RequestBuffer buffer(budget, 1 << 20);
  ASSERT_EQ(fillTo(buffer, 500 << 10), Room::Ready);
  buffer.consume((500 << 10) - 3000);  // the request, parsed; 3000 bytes of the next one follow
  buffer.settle();
  EXPECT_LE(buffer.capacity(), std::size_t{4} << 10);
  EXPECT_EQ(buffer.data(), std::string(3000, 'x'));
  EXPECT_TRUE(budget.take(1 << 20)) << "a settled buffer draws nothing";
  budget.give(1 << 20);

  // Within the allowance nothing moves.
  buffer.consume(3000);
  ASSERT_EQ(fillTo(buffer, 10 << 10, 'y'), Room::Ready);
  const std::size_t capacity = buffer.capacity();
  buffer.settle();
  EXPECT_EQ(buffer.capacity(), capacity);
  EXPECT_EQ(buffer.data(), std::string(10 << 10, 'y'));
}

TEST(RequestBuffer, MovesWhatIsLeftToTheFrontRatherThanGrow) {
  ReadBudget budget(0);
  RequestBuffer buffer(budget, 1 << 20);
  ASSERT_EQ(fillTo(buffer, kOwn), Room::Ready);
  const std::size_t capacity = buffer.capacity();
  buffer.consume(kOwn - 10);
  EXPECT_EQ(fillTo(buffer, kOwn), Room::Ready);
  EXPECT_EQ(buffer.capacity(), capacity);
}

// Where a request that may grow no further went wrong, from the bytes the reader left unparsed.
struct TooLargeCase {
  const char* what;
  std::string sent;
  boost::beast::http::error expected;
};

TEST(RequestReader, TellsAnUnfinishedHeaderOrTrailerFromALongChunkLine) {
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const TooLargeCase cases[] = {
      {"a header", "GET / HTTP/1.1\r\nX-Long: aaaa", boost::beast::http::error::header_limit},
      {"the first chunk's size line", chunked + "1;ext=aaaa", boost::beast::http::error::bad_chunk},
      {"a later chunk's size line", chunked + "3\r\nabc\r\n5;aaaa", boost::beast::http::error::bad_chunk},
      {"a size line of digits", chunked + "100000000", boost::beast::http::error::bad_chunk},
      {"the trailers", chunked + "3\r\nabc\r\n0\r\nX-T: aaaa\r\nX-U: b",
       boost::beast::http::error::header_limit},
      {"the trailers after a last chunk at once", chunked + "0;e\r\nX-T: aaaa",
       boost::beast::http::error::header_limit},
  };
  for (const auto& c : cases) {
    zolk::RequestReader reader(1 << 20);
    reader.eager(true);
    std::string_view pending = c.sent;
    boost::beast::error_code ec;
    while (!pending.empty()) {
      const std::size_t used = reader.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.remove_prefix(used);
      if (ec || used == 0) break;
    }
    ASSERT_EQ(ec, boost::beast::http::error::need_more) << c.what;
    EXPECT_EQ(reader.tooLarge(pending), c.expected) << c.what;
  }
}

}  // namespace
