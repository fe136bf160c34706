// What an answer holds is counted before it is made: for the answers that grow with the request (a
// redirect of a long query with its escaped page, long paths, many-part answers of every file of the
// tree), what the made answer holds stays within the bound taken for it. And what it counts as held
// covers what it takes, as the allocator sees it, from when it is made until it has been sent.
#include "answer_bound.hpp"
#include "embedded_files.hpp"
#include "many_ranges.hpp"
#include "outgoing_answer.hpp"
#include "quote_for_name.hpp"
#include "response_head.hpp"
#include "served_router.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// What operator new has handed out and not yet had back, as the allocator counts it, and the most of it
// since the test last looked.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

}  // namespace

void* operator new(std::size_t size) {
  void* bytes = std::malloc(size > 0 ? size : 1);
  if (!bytes) throw std::bad_alloc();
  const std::size_t live = liveBytes += ::malloc_usable_size(bytes);
  for (std::size_t peak = peakBytes; live > peak && !peakBytes.compare_exchange_weak(peak, live);) {
  }
  return bytes;
}

// Not inlined where the compiler sees the new that matched it: it would take the free for a mismatch.
[[gnu::noinline]] void operator delete(void* bytes) noexcept {
  if (!bytes) return;
  liveBytes -= ::malloc_usable_size(bytes);
  std::free(bytes);
}

void operator delete(void* bytes, std::size_t) noexcept { operator delete(bytes); }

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
      asked.push_back({"GET", path, "", manyRanges(parts), 206});
    }
  }
  return asked;
}

INSTANTIATE_TEST_SUITE_P(ManyParts, AnswerBound, testing::ValuesIn(manyPartsOfEveryFile()));

// A many-part answer, made and then sent whole through a socket pair whose reader takes what has come
// each time the socket is full: what it takes never passes what it counts as held, but for what the
// allocator rounds its blocks up by and a few bytes a block (a text's closing zero, a shared object's
// count).
TEST(AnswerHeld, CoversWhatAManyPartAnswerTakesUntilItHasBeenSent) {
  constexpr std::size_t kBlockSlack = 1 << 10;
  // The tree and the router are made on first use, not for the answer.
  servedRouter();
  for (const std::size_t parts : {2, 200, 16000}) {
    http::fields headers;
    headers.set(http::field::range, manyRanges(parts));
    const zolk::Request request{"GET", "/html/libs/vue.esm-browser.js", "", headers, "127.0.0.1"};
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    const std::size_t before = liveBytes;
    {
      const auto routed = servedRouter().answer(request);
      ASSERT_EQ(routed.response.status, 206u);
      std::string head;
      zolk::writeResponseHead(head, routed.response, 11, true);
      const zolk::LoggedRequest logged(request);
      const std::size_t held = zolk::answerHeld(head, routed.response, &logged);
      EXPECT_LE(liveBytes - before, held + kBlockSlack) << parts << " parts, made";
      peakBytes = liveBytes.load();
      zolk::OutgoingAnswer outgoing;
      outgoing.start(head, routed.response, true);

      std::error_code error;
      char chunk[65536];
      while (outgoing.sendSome(ends[0], error) == zolk::OutgoingAnswer::Progress::WouldBlock) {
        while (::recv(ends[1], chunk, sizeof chunk, 0) > 0) {
        }
      }
      EXPECT_FALSE(error) << error.message();
      EXPECT_LE(peakBytes - before, held + kBlockSlack) << parts << " parts, sent";
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace
