// The status line and header block as written on the wire.
#include "response_head.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

struct HeadCase {
  unsigned version;
  bool keepAlive;
  const char* statusLine;
  const char* connection;  // the Connection line, or "" for none
};

void PrintTo(const HeadCase& c, std::ostream* os) {
  *os << "HTTP/" << c.version / 10 << '.' << c.version % 10 << (c.keepAlive ? " keep-alive" : " close");
}

class ResponseHead : public testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHead, CarriesVersionLengthDateAndTheConnectionsFate) {
  zolk::Response response;
  response.status = 206;
  response.set("Content-Type", "text/css; charset=utf-8");
  response.pieces = {"abc", "defg"};
  std::string head;
  zolk::writeResponseHead(head, response, GetParam().version, GetParam().keepAlive);
  const std::string expected =
      std::string(GetParam().statusLine) +
      "\r\nContent-Type: text/css; charset=utf-8\r\nContent-Length: 7\r\nDate: *\r\n" +
      GetParam().connection + "\r\n";
  EXPECT_EQ(std::regex_replace(head, std::regex("Date: [^\r]+"), "Date: *"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseHead,
    testing::Values(HeadCase{11, true, "HTTP/1.1 206 Partial Content", ""},
                    HeadCase{11, false, "HTTP/1.1 206 Partial Content", "Connection: close\r\n"},
                    HeadCase{10, true, "HTTP/1.0 206 Partial Content", "Connection: keep-alive\r\n"},
                    HeadCase{10, false, "HTTP/1.0 206 Partial Content", "Connection: close\r\n"}));

TEST(ResponseHead, ReasonPhrasesOfTheStatusesUsed) {
  for (const auto& [status, line] : std::initializer_list<std::pair<unsigned, const char*>>{
           {200, "HTTP/1.1 200 OK\r\n"},
           {301, "HTTP/1.1 301 Moved Permanently\r\n"},
           {307, "HTTP/1.1 307 Temporary Redirect\r\n"},
           {404, "HTTP/1.1 404 Not Found\r\n"},
           {416, "HTTP/1.1 416 Range Not Satisfiable\r\n"},
           {500, "HTTP/1.1 500 Internal Server Error\r\n"}}) {
    zolk::Response response;
    response.status = status;
    std::string head;
    zolk::writeResponseHead(head, response, 11, true);
    EXPECT_TRUE(head.starts_with(line)) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 0\r\n"), std::string::npos) << head;
  }
}

TEST(HttpDate, HasTheImfFixdateForm) {
  EXPECT_TRUE(std::regex_match(
      std::string(zolk::httpDate()),
      std::regex(
          R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")));
}

}  // namespace
