// The request log's line and the escaping that keeps request text from forging lines.
#include "request_log.hpp"
#include "quote_for_name.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

namespace http = boost::beast::http;

// The same name as in the path tests, which is allowed because each file has its own anonymous
// namespace. Here it holds the raw text and its log form.
struct EscapeCase {
  std::string in;
  std::string out;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { quoteForName(c.in, os); }

class EscapeForLog : public testing::TestWithParam<EscapeCase> {};

// escapeForLog leaves only printable ASCII. Tab, CR and LF become \t, \r and \n, a quote or
// backslash gets a backslash, and any other byte becomes lowercase \xNN. A CR LF inside request
// text therefore cannot start a forged log line.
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

// The client is the first X-Forwarded-For entry with spaces trimmed. If that header gives no
// address (it is missing, empty or just ","), X-Real-IP is used next, then the peer address.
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

// A field is escaped on its own: path and query are joined by '?' inside one quoted field, and a
// forged header stays on the same line. 1500 µs prints as "1.500ms".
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

// Without a query no '?' is written. 800 ns prints in nanoseconds, and an IPv6 peer appears as it
// is.
TEST(RequestLogLine, NoQueryNoQuestionMark) {
  const http::fields headers;
  const auto line =
      zolk::requestLogLine(zolk::LoggedRequest(zolk::Request{"HEAD", "/html/", "", headers, "::1"}), 200,
                           std::chrono::nanoseconds(800));
  EXPECT_TRUE(std::regex_search(line, std::regex(R"(\| 200 \| +800ns \| +::1 \| HEAD +"/html/"$)"))) << line;
}

// A logged field is cut before the escape that would take it past the limit, and says how many of its
// bytes it left out; what fits is as it always was.
TEST(LoggedField, IsCutBeforeItsEscapedFormPassesTheLimitAndSaysWhatItLeftOut) {
  // The limit counts escaped bytes, but "left out" counts input bytes. 0x80 escapes to four
  // characters, so only limit/4 of those bytes fit.
  constexpr std::size_t limit = zolk::kLoggedFieldLimit;
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::string a(limit, 'a');
  const Case cases[] = {
      {"plain, just at the limit", a, a},
      {"plain, one past it", a + "b", a + "...[1 bytes left out]"},
      {"escapes, just at it", std::string(limit / 4, '\x80'),
       [] {
         std::string out;
         for (std::size_t i = 0; i < limit / 4; ++i) out += "\\x80";
         return out;
       }()},
      {"an escape that would straddle it", std::string(limit - 1, 'a') + "\"z",
       std::string(limit - 1, 'a') + "...[2 bytes left out]"},
      {"a million bytes 0x80", std::string(1000000, '\x80'),
       [] {
         std::string out;
         for (std::size_t i = 0; i < limit / 4; ++i) out += "\\x80";
         return out + "...[" + std::to_string(1000000 - limit / 4) + " bytes left out]";
       }()},
  };
  for (const auto& c : cases) {
    std::string out;
    zolk::appendLoggedField(out, c.in);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// Each of the four fields is cut on its own, so the line stays within four limits plus fixed text.
// The LoggedRequest keeps no more than it will show. The X-Forwarded-For value of 0x01 bytes keeps
// limit/4 bytes, while the method of plain 'M's keeps limit bytes.
TEST(RequestLogLine, ALineIsBoundedWhateverTheRequestAndKeepsNoMoreThanItShows) {
  http::fields headers;
  headers.set("X-Forwarded-For", std::string(60000, '\x01'));
  const std::string path = "/html/" + std::string(1000000, 'p');
  const std::string method(70000, 'M');
  const std::string query(1000000, '\x80');
  const zolk::LoggedRequest logged(zolk::Request{method, path, query, headers, "127.0.0.1"});
  EXPECT_LE(logged.heldBytes(), 4 * zolk::kLoggedFieldLimit + 4 * sizeof(std::string));
  const auto line = zolk::requestLogLine(logged, 404, std::chrono::microseconds(3));
  EXPECT_LE(line.size(), 4 * zolk::kLoggedFieldLimit + 200);
  EXPECT_NE(
      line.find("\\x01...[" + std::to_string(60000 - zolk::kLoggedFieldLimit / 4) + " bytes left out] | M"),
      std::string::npos);
  EXPECT_NE(
      line.find("M...[" + std::to_string(70000 - zolk::kLoggedFieldLimit) + " bytes left out] \"/html/p"),
      std::string::npos);
  EXPECT_NE(
      line.find("p...[" + std::to_string(path.size() - zolk::kLoggedFieldLimit) + " bytes left out]?\\x80"),
      std::string::npos);
  EXPECT_TRUE(line.ends_with("\\x80...[" + std::to_string(1000000 - zolk::kLoggedFieldLimit / 4) +
                             " bytes left out]\""))
      << line.substr(line.size() - 100);
}

}  // namespace
