// Cleaning of request paths and the URL helpers around it.
#include "path_clean.hpp"
#include "quote_for_name.hpp"
#include "url_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One row of the cleanPath table: the raw path and the rooted form it must come out as.
struct CleanCase {
  std::string in;
  std::string out;
};

// gtest finds this overload by argument-dependent lookup and uses it to name each case, so raw
// bytes and control characters in an input never reach the test name.
void PrintTo(const CleanCase& c, std::ostream* os) { quoteForName(c.in, os); }

class CleanPath : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanPath, GivesTheCanonicalRootedForm) { EXPECT_EQ(zolk::cleanPath(GetParam().in), GetParam().out); }

// Every result starts with "/" and has no trailing slash, and ".." never climbs above the root:
// "/../../etc/passwd" gives "/etc/passwd". "..." and "..a" are ordinary names. "%2e%2e" is kept as
// it is, because cleanPath works on the text it is given and does not decode escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanPath,
    testing::Values(CleanCase{"", "/"}, CleanCase{"/", "/"}, CleanCase{"/html/", "/html"},
                    CleanCase{"/html/zolk/qel.js", "/html/zolk/qel.js"},
                    CleanCase{"//html///zolk//", "/html/zolk"}, CleanCase{"/html/./zolk/.", "/html/zolk"},
                    CleanCase{"/html/zolk/../style.css", "/html/style.css"}, CleanCase{"/html/../", "/"},
                    CleanCase{"/..", "/"}, CleanCase{"/../../etc/passwd", "/etc/passwd"},
                    CleanCase{"/html/../../../html/x", "/html/x"}, CleanCase{"/a/b/c/../../d", "/a/d"},
                    CleanCase{"/...", "/..."}, CleanCase{"/..a/b..", "/..a/b.."},
                    CleanCase{"html/x", "/html/x"}, CleanCase{"/html/%2e%2e", "/html/%2e%2e"}));

struct SplitCase {
  std::string target;
  std::string path;
  std::string query;
};

void PrintTo(const SplitCase& c, std::ostream* os) { quoteForName(c.target, os); }

class SplitTarget : public testing::TestWithParam<SplitCase> {};

// splitTarget breaks the target at the first '?' only. Everything after that '?' is the query, so
// "/a?b?c" has the query "b?c". A '?' with nothing after it gives an empty query.
TEST_P(SplitTarget, SeparatesPathAndQuery) {
  const auto parts = zolk::splitTarget(GetParam().target);
  EXPECT_EQ(parts.rawPath, GetParam().path);
  EXPECT_EQ(parts.rawQuery, GetParam().query);
}

// An absolute-form target loses its scheme and host and keeps only its path, and the scheme is
// matched in any case. "//html/" is a path, not an authority. "*" and "host:443" pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTarget,
    testing::Values(SplitCase{"/html/", "/html/", ""}, SplitCase{"/html?v=1", "/html", "v=1"},
                    SplitCase{"/html/?", "/html/", ""}, SplitCase{"/a?b?c", "/a", "b?c"},
                    SplitCase{"http://host:8/html/x?q", "/html/x", "q"}, SplitCase{"HTTP://host", "", ""},
                    SplitCase{"http://host?q", "", "q"}, SplitCase{"*", "*", ""},
                    SplitCase{"host:443", "host:443", ""}, SplitCase{"//html/", "//html/", ""}));

struct DecodeCase {
  std::string raw;
  std::optional<std::string> decoded;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { quoteForName(c.raw, os); }

class PercentDecode : public testing::TestWithParam<DecodeCase> {};

// percentDecode gives nullopt for a malformed escape instead of a partly decoded string.
TEST_P(PercentDecode, DecodesOrRefuses) {
  EXPECT_EQ(zolk::percentDecode(GetParam().raw), GetParam().decoded);
}

// Any byte can come out of decoding, including CR LF, NUL, '/' and dots that form "..". Hex digits
// may be upper or lower case. '+' stays '+', not a space. A '%' followed by fewer than two hex
// digits is refused.
INSTANTIATE_TEST_SUITE_P(Table, PercentDecode,
                         testing::Values(DecodeCase{"/html/", "/html/"}, DecodeCase{"/a%20b", "/a b"},
                                         DecodeCase{"/%2e%2E/", "/../"}, DecodeCase{"/x%2Fy", "/x/y"},
                                         DecodeCase{"/%0d%0aX", "/\r\nX"},
                                         DecodeCase{"/%00", std::string("/\0", 2)},
                                         DecodeCase{"/%e4%b8%ad", "/\xe4\xb8\xad"},
                                         DecodeCase{"/%", std::nullopt}, DecodeCase{"/%4", std::nullopt},
                                         DecodeCase{"/%zz", std::nullopt}, DecodeCase{"/+", "/+"}));

struct EscapeCase {
  std::string name;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { quoteForName(c.name, os); }

class EscapePath : public testing::TestWithParam<EscapeCase> {};

// escapePath turns an entry name into a relative link: reserved and unsafe bytes become uppercase
// %XX, and sub-delimiters are kept as they are.
TEST_P(EscapePath, KeepsSpecialCharactersInThePath) {
  EXPECT_EQ(zolk::escapePath(GetParam().name), GetParam().escaped);
}

// "c:d" gets "./" in front because a colon in the first segment of a relative reference would be
// read as a scheme. "x/c:d" has its colon later in the path, so it stays as it is.
INSTANTIATE_TEST_SUITE_P(Table, EscapePath,
                         testing::Values(EscapeCase{"style.css", "style.css"}, EscapeCase{"fonts/", "fonts/"},
                                         EscapeCase{"a?b", "a%3Fb"}, EscapeCase{"a#b", "a%23b"},
                                         EscapeCase{"100%", "100%25"}, EscapeCase{"a b", "a%20b"},
                                         EscapeCase{"a&b=c;d@e+f,$", "a&b=c;d@e+f,$"},
                                         EscapeCase{"<\"'>", "%3C%22%27%3E"}, EscapeCase{"c:d", "./c:d"},
                                         EscapeCase{"x/c:d", "x/c:d"},
                                         EscapeCase{"\xe4\xb8\xad", "%E4%B8%AD"}));

}  // namespace
