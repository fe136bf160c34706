// What an answer holds is counted before it is made: for the answers that grow with the request (a
// redirect of a long query with its escaped page, long paths, many-part answers of every file of the
// tree), what the made answer holds stays within the bound taken for it.
#include "answer_bound.hpp"
#include "embedded_files.hpp"
#include "many_ranges.hpp"
#include "quote_for_name.hpp"
#include "response_head.hpp"
#include "served_router.hpp"

#include <gtest/gtest.h>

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

}  // namespace
