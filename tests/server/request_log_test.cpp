// The request log's line and the escaping that keeps request text from forging lines.
#include "request_log.hpp"
#include "quote_for_name.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

namespace http = boost::beast::http;

struct EscapeCase {
  std::string in;
  std::string out;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { quoteForName(c.in, os); }

class EscapeForLog : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeForLog, LeavesOnlyPrintableAscii) {
  EXPECT_EQ(zolk::escapeForLog(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Table, EscapeForLog,
                         testing::Values(EscapeCase{"/html/zolk/", "/html/zolk/"},
                                         EscapeCase{"/a\r\n[ZOLK] forged", "/a\\r\\n[ZOLK] forged"},
                                         EscapeCase{"/\x1b[31mred", "/\\x1b[31mred"},
                                         EscapeCase{"\t\x7f", "\\t\\x7f"},
                                         EscapeCase{std::string("/\0x", 3), "/\\x00x"},
                                         EscapeCase{"q\"\\", "q\\\"\\\\"},
                                         EscapeCase{"\xe4\xb8\xad", "\\xe4\\xb8\\xad"}));

TEST(ClientAddress, ForwardedHeadersStandForTheClient) {
  struct Case {
    const char* forwardedFor;
    const char* realIp;
    const char* client;
  };
  for (const Case c : {Case{nullptr, nullptr, "10.0.0.9"}, Case{"1.2.3.4", nullptr, "1.2.3.4"},
                       Case{" 1.2.3.4 , 5.6.7.8", "9.9.9.9", "1.2.3.4"}, Case{nullptr, "9.9.9.9", "9.9.9.9"},
                       Case{"", "9.9.9.9", "9.9.9.9"}, Case{",", nullptr, "10.0.0.9"}}) {
    http::fields headers;
    if (c.forwardedFor) headers.set("X-Forwarded-For", c.forwardedFor);
    if (c.realIp) headers.set("X-Real-IP", c.realIp);
    EXPECT_EQ(zolk::clientAddress(zolk::Request{"GET", "/", "", headers, "10.0.0.9"}), c.client);
  }
}

TEST(RequestLogLine, HoldsEveryFieldOnOneLine) {
  http::fields headers;
  headers.set("X-Forwarded-For", "evil\r\n[ZOLK] forged");
  const auto line = zolk::requestLogLine(
      zolk::LoggedRequest(zolk::Request{"GET", "/html/a\nb", "v=1\r\n", headers, "127.0.0.1"}), 206,
      std::chrono::microseconds(1500));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      line, std::regex(R"(^\[ZOLK\] \d{4}/\d\d/\d\d - \d\d:\d\d:\d\d \| 206 \| +1\.500ms \| )"
                       R"(evil\\r\\n\[ZOLK\] forged \| GET +"/html/a\\nb\?v=1\\r\\n"$)")))
      << line;
}

TEST(RequestLogLine, NoQueryNoQuestionMark) {
  const http::fields headers;
  const auto line =
      zolk::requestLogLine(zolk::LoggedRequest(zolk::Request{"HEAD", "/html/", "", headers, "::1"}), 200,
                           std::chrono::nanoseconds(800));
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(\| 200 \| +800ns \| +::1 \| HEAD +"/html/"$)"))) << line;
}

}  // namespace
