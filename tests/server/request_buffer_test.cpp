// What a connection holds for its peer: its share of the budget that all connections share, drawn on
// beyond its own allowance and whole again once given back; its read buffer, which grows as a request
// needs up to its limit, holding its room in the share, and settles back to its first size once the
// header is read, keeping the bytes that follow it.
#include "request_buffer.hpp"
#include "memory_share.hpp"
#include "request_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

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

TEST(MemoryShare, DrawsOnTheBudgetOnlyBeyondItsAllowanceAndGivesItAllBack) {
  MemoryBudget budget(10000);
  {
    MemoryShare share(budget);
    EXPECT_TRUE(share.hold(kOwn));
    EXPECT_TRUE(hasLeft(budget, 10000)) << "nothing drawn within the allowance";
    EXPECT_TRUE(share.hold(6000));
    EXPECT_FALSE(hasLeft(budget, 4001));
    EXPECT_TRUE(hasLeft(budget, 4000));

    EXPECT_FALSE(share.hold(4001)) << "more than the budget has left";
    EXPECT_EQ(share.held(), kOwn + 6000) << "a refusal changes nothing";
    EXPECT_TRUE(hasLeft(budget, 4000));

    share.release(5000);
    EXPECT_EQ(share.held(), kOwn + 1000);
    EXPECT_FALSE(hasLeft(budget, 9001));
    EXPECT_TRUE(hasLeft(budget, 9000));
  }
  EXPECT_TRUE(hasLeft(budget, 10000)) << "the budget is whole once the share has gone";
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
    std::string_view pending = c.sent;
    boost::beast::error_code ec;
    while (!pending.empty()) {
      const std::size_t used = reader.take(pending, ec);
      pending.remove_prefix(used);
      if ((ec && ec != boost::beast::http::error::need_more) || used == 0) break;
    }
    ASSERT_EQ(ec, boost::beast::http::error::need_more) << c.what;
    EXPECT_EQ(reader.tooLarge(pending), c.expected) << c.what;
  }
}

// Puts bytes through a reader as a connection would: the header as it arrives, then the body eagerly;
// what the reader leaves unparsed waits for the next bytes.
struct Feeder {
  zolk::RequestReader reader{1 << 20};
  std::string pending;

  boost::beast::error_code feed(std::string_view more) {
    pending += more;
    boost::beast::error_code ec;
    while (!pending.empty()) {
      const std::size_t used = reader.take(pending, ec);
      pending.erase(0, used);
      if (ec && ec != boost::beast::http::error::need_more) return ec;
      if (used == 0) break;
    }
    return ec;
  }
};

std::string fields(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "a:\r\n";
  return text;
}

TEST(RequestReader, RefusesMoreThanAHundredFields) {
  const std::string opening = "GET /html/ HTTP/1.1\r\nHost: x\r\n";
  Feeder hundred;
  EXPECT_FALSE(hundred.feed(opening + fields(99) + "\r\n"));
  EXPECT_TRUE(hundred.reader.is_done());
  EXPECT_EQ(std::distance(hundred.reader.get().begin(), hundred.reader.get().end()), 100);
  Feeder more;
  EXPECT_EQ(more.feed(opening + fields(100) + "\r\n"), boost::beast::http::error::header_limit);
}

// A header sent as field lines of `line` bytes, each piece ending `into` bytes into the line after it,
// as a peer can time its writes so that each read ends there.
struct AlignedCase {
  const char* what;
  std::size_t line;
  std::size_t lines;
  std::size_t into;
  bool tooLarge;
};

TEST(RequestReader, CountsTheWholeHeaderAndWhatItsFieldsHoldHoweverTheReadsFall) {
  const AlignedCase cases[] = {
      {"97 lines of 32,767 bytes, each read one byte into the next", 32767, 97, 1, true},
      {"97 lines of 32,767 bytes, each read two bytes into the next", 32767, 97, 2, true},
      {"31 lines of 32,767 bytes: within the limit", 32767, 31, 1, false},
      {"99 lines of 1,023 bytes", 1023, 99, 1, false},
  };
  for (const auto& c : cases) {
    std::string header = "GET /html/ HTTP/1.1\r\nHost: x\r\n";
    const std::size_t opening = header.size();
    for (std::size_t i = 0; i < c.lines; ++i) {
      header += "X-" + std::to_string(i % 10) + ": " + std::string(c.line - 7, 'v') + "\r\n";
    }
    header += "\r\n";
    Feeder feeder;
    boost::beast::error_code ec;
    std::size_t fed = 0;
    std::size_t mostHeld = 0;
    for (std::size_t end = opening + c.into; fed < header.size(); end += c.line) {
      const std::size_t until = std::min(end, header.size());
      ec = feeder.feed(std::string_view(header).substr(fed, until - fed));
      fed = until;
      mostHeld = std::max(mostHeld, feeder.reader.heldBytes() + feeder.pending.size());
      if (ec && ec != boost::beast::http::error::need_more) break;
      // The fields taken so far are in the message, and counted, though the header is unfinished.
      if (!feeder.reader.is_header_done()) {
        EXPECT_LE(feeder.pending.size(), c.line + c.into) << c.what;
      }
    }
    if (c.tooLarge) {
      EXPECT_EQ(ec, boost::beast::http::error::header_limit) << c.what;
      EXPECT_LE(fed, (std::size_t{1} << 20) + c.line) << c.what << ": refused once past the limit";
    } else {
      EXPECT_FALSE(ec) << c.what;
      EXPECT_TRUE(feeder.reader.is_done()) << c.what;
    }
    EXPECT_GE(mostHeld, std::min(fed, header.size()) - c.line) << c.what << ": the fields stored are counted";
  }
}

TEST(RequestReader, StoresNoTrailersAndLetsTheHeaderGo) {
  Feeder chunked;
  EXPECT_EQ(chunked.feed("POST /html/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"),
            boost::beast::http::error::need_more);
  ASSERT_TRUE(chunked.reader.is_header_done());
  EXPECT_EQ(chunked.reader.get().target(), "/html/");
  EXPECT_GT(chunked.reader.heldBytes(), 0u);
  chunked.reader.dropHeader();
  EXPECT_EQ(chunked.reader.get().begin(), chunked.reader.get().end());
  EXPECT_EQ(chunked.reader.heldBytes(), 0u);
  // Trailers beyond the field cap too: nothing counts them, nothing keeps them.
  EXPECT_FALSE(chunked.feed("0\r\nX-T: 1\r\n" + fields(150) + "\r\n"));
  EXPECT_TRUE(chunked.reader.is_done());
  EXPECT_EQ(chunked.reader.get().begin(), chunked.reader.get().end());
}

}  // namespace
