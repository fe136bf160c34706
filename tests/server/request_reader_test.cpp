// The request reader: it tells which limit a request that can grow no further passed, refuses more than
// a hundred fields, counts every byte of a header however the reads fall, and keeps no trailers.
#include "request_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <string>

namespace {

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
