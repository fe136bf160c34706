// What an answer holds is counted before it is made: for the answers that grow with the request (a
// redirect of a long query with its escaped page, long paths, many-part answers of every file of the
// tree), what the made answer holds stays within the bound taken for it; and a many-part answer's
// batches, and the places of its pieces as it is sent, never take more room than was counted for them,
// however many parts it has.
#include "answer_bound.hpp"
#include "embedded_files.hpp"
#include "multipart_body.hpp"
#include "outgoing_answer.hpp"
#include "quote_for_name.hpp"
#include "response_head.hpp"
#include "served_router.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

namespace http = boost::beast::http;

struct Asked {
  std::string method;
  std::string path;
  std::string query;
  std::string range;
  unsigned status;
};

void PrintTo(const Asked& asked, std::ostream* out) {
  *out << asked.method << ' ';
  quoteForName(asked.path + (asked.query.empty() ? "" : "?" + asked.query), out);
  if (!asked.range.empty()) {
    *out << " range ";
    quoteForName(asked.range, out);
  }
}

std::string ranges(std::size_t parts) {
  std::string value = "bytes=0-0";
  for (std::size_t i = 1; i < parts; ++i) value += ",0-0";
  return value;
}

class AnswerBound : public testing::TestWithParam<Asked> {};

TEST_P(AnswerBound, CoversWhatTheMadeAnswerHolds) {
  const Asked& asked = GetParam();
  http::fields headers;
  if (!asked.range.empty()) headers.set(http::field::range, asked.range);
  headers.set("X-Forwarded-For", std::string(10000, 'f'));
  const zolk::Request request{asked.method, asked.path, asked.query, headers, "127.0.0.1"};
  const std::size_t bound = zolk::answerBound(request);
  const auto routed = servedRouter().answer(request);
  ASSERT_EQ(routed.response.status, asked.status);
  std::string head;
  zolk::writeResponseHead(head, routed.response, 11, true);
  const zolk::LoggedRequest logged(request);
  EXPECT_LE(zolk::answerHeld(head, routed.response, &logged), bound);
}

INSTANTIATE_TEST_SUITE_P(
    Growing, AnswerBound,
    testing::Values(Asked{"GET", "/html", std::string(1'000'000, '"'), "", 301},
                    Asked{"GET", "/html", std::string(100'000, '&') + std::string(100'000, 'q'), "", 301},
                    Asked{"POST", "/html", std::string(100'000, '<'), "", 307},
                    Asked{"GET", "/html/" + std::string(1'000'000, 'a'), "", "", 404},
                    Asked{"GET", "/html/" + std::string(100'000, '\x80') + "/../zolk", "q", "", 301},
                    Asked{"GET", "/html/" + std::string(100'000, '\x80') + "/index.html",
                          std::string(50'000, '%'), "", 301},
                    Asked{"GET", "/html/style.css/", std::string(100'000, '#'), "", 301},
                    Asked{"GET", "/html/libs/", "", "bytes=0-9,20-29", 200},
                    Asked{"GET", "/html/", "", "", 200}));

std::vector<Asked> manyPartsOfEveryFile() {
  std::vector<Asked> asked;
  for (const auto& file : zolk::embeddedFiles()) {
    const std::string path = "/" + std::string(file.path);
    // Parts that add up to more than the file would be ignored.
    if (file.bytes.size() < 8 || path.ends_with("/index.html")) continue;
    for (const std::size_t parts : {std::size_t{2}, std::min<std::size_t>(16000, file.bytes.size() / 2)}) {
      asked.push_back({"GET", path, "", ranges(parts), 206});
    }
  }
  return asked;
}

INSTANTIATE_TEST_SUITE_P(ManyParts, AnswerBound, testing::ValuesIn(manyPartsOfEveryFile()));

// A many-part answer sent whole through a socket pair whose reader takes what has come each time the
// socket is full: the places of its pieces never take more room than its count for them.
TEST(OutgoingAnswer, ThePlacesOfAManyPartAnswerNeverTakeMoreRoomThanCounted) {
  http::fields headers;
  headers.set(http::field::range, ranges(16000));
  const zolk::Request request{"GET", "/html/libs/vue.esm-browser.js", "", headers, "127.0.0.1"};
  const auto routed = servedRouter().answer(request);
  ASSERT_EQ(routed.response.status, 206u);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
  zolk::OutgoingAnswer outgoing;
  outgoing.start("head", routed.response, true);
  const std::size_t counted = routed.response.mostPieces() * sizeof(iovec);
  std::size_t room = outgoing.heldBytes();
  std::uint64_t received = 0;
  const auto take = [&] {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(ends[1], chunk, sizeof chunk, 0)) > 0;)
      received += static_cast<std::uint64_t>(n);
  };
  std::error_code error;
  for (auto progress = outgoing.sendSome(ends[0], error); progress != zolk::OutgoingAnswer::Progress::Done;
       progress = outgoing.sendSome(ends[0], error)) {
    ASSERT_EQ(progress, zolk::OutgoingAnswer::Progress::WouldBlock) << error.message();
    room = std::max(room, outgoing.heldBytes());
    take();
  }
  take();
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(received, 4 + routed.response.bodySize());
  EXPECT_LE(room, counted);
}

TEST(MultipartBody, ItsBatchesNeverTakeMoreRoomThanCounted) {
  for (const auto& file : zolk::embeddedFiles()) {
    const zolk::TreeEntry* entry = servedTree().find("/" + std::string(file.path));
    if (!entry || entry->folder || entry->bytes.size() < 2) continue;
    // One-byte parts have the shortest heads, so a batch has the most of them; parts up to the end,
    // the longest ranges.
    for (const std::string& range : {ranges(16000), std::string("bytes=0-0,1-") + std::string(1000, '9')}) {
      const zolk::MultipartBody body(entry->bytes, entry->contentType, range, std::string(32, 'b'));
      zolk::MultipartBody::Batches batches(body);
      std::size_t pieces = 0;
      std::size_t room = batches.heldBytes();
      for (auto batch = batches.next(); !batch.empty(); batch = batches.next()) {
        pieces = std::max(pieces, batch.size());
        room = std::max(room, batches.heldBytes());
      }
      EXPECT_LE(pieces, body.mostPieces()) << file.path;
      EXPECT_LE(room, body.batchRoom()) << file.path;
    }
  }
}

}  // namespace
