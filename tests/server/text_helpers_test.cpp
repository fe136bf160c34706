// The server's small text helpers: ASCII case, trimming, hex digits, the query append, HTML escaping and
// the per-second time text.
#include "text_helpers.hpp"
#include "quote_for_name.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct CaseCase {
  std::string a;
  std::string b;
  bool equal;
};

void PrintTo(const CaseCase& c, std::ostream* os) {
  quoteForName(c.a, os);
  *os << " and ";
  quoteForName(c.b, os);
}

class IgnoringAsciiCase : public testing::TestWithParam<CaseCase> {};

TEST_P(IgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(zolk::equalsIgnoringAsciiCase(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(zolk::equalsIgnoringAsciiCase(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Table, IgnoringAsciiCase,
                         testing::Values(CaseCase{"bytes", "BYTES", true}, CaseCase{".Html", ".hTML", true},
                                         CaseCase{"", "", true}, CaseCase{"bytes", "byte", false},
                                         CaseCase{"<!--", "<!--", true},
                                         // "@" and "`" sit beside the letters; Latin-1 capitals are not ASCII
                                         CaseCase{"@", "`", false}, CaseCase{"[", "{", false},
                                         CaseCase{"\xC4", "\xE4", false}));

TEST(TrimSpace, TakesOffSpacesAndTabsOnly) {
  EXPECT_EQ(zolk::trimSpace(" \t 1.2.3.4\t "), "1.2.3.4");
  EXPECT_EQ(zolk::trimSpace("a b"), "a b");
  EXPECT_EQ(zolk::trimSpace(" \t "), "");
  EXPECT_EQ(zolk::trimSpace("\r\nx\n"), "\r\nx\n");
}

TEST(HexDigits, ValuesAndDigitsAgree) {
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(zolk::hexValue(zolk::kLowerHexDigits[v]), v);
    EXPECT_EQ(zolk::hexValue(zolk::kUpperHexDigits[v]), v);
  }
  for (const char c : std::string("gG/:@`% \0", 9)) EXPECT_EQ(zolk::hexValue(c), -1) << int(c);
}

TEST(RedirectLocation, JoinsItsPartsAndAddsAQuestionMarkOnlyForAQuery) {
  EXPECT_EQ(zolk::redirectLocation({"./"}, ""), "./");
  EXPECT_EQ(zolk::redirectLocation({"/html", "/"}, "v=24.9.25&a=%20"), "/html/?v=24.9.25&a=%20");
}

TEST(EscapeHtml, WritesTheFiveMarkupCharactersAsReferencesInRoomOfItsSize) {
  const std::string_view escaped = "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;";
  EXPECT_EQ(zolk::escapeHtml("<a href=\"x\">Tom & 'Jerry'</a>"), escaped);
  EXPECT_EQ(zolk::escapedHtmlSize("<a href=\"x\">Tom & 'Jerry'</a>"), escaped.size());
  EXPECT_EQ(zolk::escapeHtml("设备 ?#%"), "设备 ?#%");
}

// What strftime makes of this second with the format, in UTC or in the local zone.
std::string expectedText(std::time_t second, const char* format, bool utc) {
  std::tm parts{};
  if (utc) {
    gmtime_r(&second, &parts);
  } else {
    localtime_r(&second, &parts);
  }
  char text[40];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

TEST(PerSecondTimeText, FormatsTheCurrentSecondInItsZone) {
  // A zone eight hours east of UTC, so that local and UTC texts differ on any machine.
  ASSERT_EQ(setenv("TZ", "XST-8", 1), 0);
  tzset();
  constexpr const char* format = "%Y/%m/%d - %H:%M:%S";
  zolk::PerSecondTimeText utc(format, zolk::PerSecondTimeText::Zone::Utc);
  zolk::PerSecondTimeText local(format, zolk::PerSecondTimeText::Zone::Local);
  for (int tries = 0; tries < 3; ++tries) {
    const std::time_t second = std::time(nullptr);
    const std::string utcText(utc.now());
    const std::string localText(local.now());
    const std::string utcAgain(utc.now());
    if (std::time(nullptr) != second) continue;  // the second turned meanwhile: try again
    EXPECT_EQ(utcText, expectedText(second, format, true));
    EXPECT_EQ(localText, expectedText(second, format, false));
    EXPECT_NE(utcText, localText);
    EXPECT_EQ(utcAgain, utcText);
    return;
  }
  FAIL() << "the second kept turning";
}

}  // namespace
