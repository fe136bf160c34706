// The file handler against a small fixture tree: redirects, folders, files, ranges, errors.
#include "file_handler.hpp"
#include "fixture_tree.hpp"
#include "quote_for_name.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

namespace http = boost::beast::http;

// Built once on first use and shared by every test in this file.
const zolk::TreeIndex& tree() {
  static const zolk::TreeIndex index(fixture::files);
  return index;
}

zolk::Response get(std::string_view path, std::string_view query = {}, const http::fields& headers = {}) {
  return zolk::serveFromTree(tree(), zolk::Request{"GET", path, query, headers, "127.0.0.1"});
}

struct RedirectCase {
  std::string path;
  std::string query;
  std::string location;
};

// Gives each table row a readable name in test output; the query is shown only when the row has
// one.
void PrintTo(const RedirectCase& c, std::ostream* os) {
  quoteForName(c.path, os);
  if (!c.query.empty()) {
    *os << " with query ";
    quoteForName(c.query, os);
  }
}

class Redirects : public testing::TestWithParam<RedirectCase> {};

// Every redirect is relative, carries the query on, and has neither body nor Content-Type.
TEST_P(Redirects, AnswerMovedPermanentlyWithARelativeLocation) {
  const auto response = get(GetParam().path, GetParam().query);
  EXPECT_EQ(response.status, 301u);
  EXPECT_EQ(response.header("Location"), GetParam().location);
  EXPECT_EQ(response.bodySize(), 0u);
  EXPECT_EQ(response.header("Content-Type"), "");
}

// Examples: "/html/style.css/" names a file with a trailing slash, so it points back up as
// "../style.css"; "a?b&c.js" is escaped as "a%3Fb&c.js" so its "?" is not taken for a query;
// "/html/missing/index.html" still redirects, since the index name is stripped before any lookup;
// a path without its leading slash still gives "zolk/".
INSTANTIATE_TEST_SUITE_P(Table, Redirects,
                         testing::Values(RedirectCase{"/html/index.html", "", "./"},
                                         RedirectCase{"/html/zolk/index.html", "v=24.9.25", "./?v=24.9.25"},
                                         RedirectCase{"/html/missing/index.html", "", "./"},
                                         RedirectCase{"/html/zolk", "", "zolk/"},
                                         RedirectCase{"/html/zolk", "v=1&w=2", "zolk/?v=1&w=2"},
                                         RedirectCase{"/html/libs/fonts", "", "fonts/"},
                                         RedirectCase{"/html/style.css/", "", "../style.css"},
                                         RedirectCase{"/html/style.css/", "v=1", "../style.css?v=1"},
                                         RedirectCase{"/html/libs/a?b&c.js/", "", "../a%3Fb&c.js"},
                                         RedirectCase{"/html/zolk/x/..", "", "../"},
                                         RedirectCase{"html/zolk", "", "zolk/"}));

TEST(FileHandler, FolderAnswersItsIndexByTheIndexName) {
  // A doubled slash and a ".." segment reach the same folder as "/html/zolk/", and the query does
  // not change the answer.
  for (const auto* path : {"/html/", "/html/zolk/", "/html//zolk/", "/html/libs/../zolk/"}) {
    const auto response = get(path, "v=24.9.25");
    EXPECT_EQ(response.status, 200u) << path;
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes") << path;
  }
  EXPECT_EQ(get("/html/zolk/").body(), "<html>manager</html>");
  EXPECT_EQ(get("/html/").body(), "<!doctype html><title>home</title>");
}

TEST(FileHandler, FolderWithoutIndexAnswersItsListing) {
  const auto response = get("/html/libs/");
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
  // A listing has no Accept-Ranges, and its names are escaped twice over: "?" becomes %3F in the
  // href, "&" becomes &amp; in both the href and the text.
  EXPECT_EQ(response.header("Accept-Ranges"), "");
  EXPECT_NE(response.body().find("<a href=\"a%3Fb&amp;c.js\">a?b&amp;c.js</a>\n"), std::string::npos);
  EXPECT_NE(response.body().find("<a href=\"fonts/\">fonts/</a>\n"), std::string::npos);
}

TEST(FileHandler, TopOfTheTreeListsOnlyHtml) {
  // A ".." above the top stays at the top. The match requires "html/" to be the last entry before
  // </pre>, so the listing shows no entry for "other/".
  for (const auto* path : {"/html/../", "/html/../../", "/"}) {
    const auto response = get(path);
    EXPECT_EQ(response.status, 200u) << path;
    EXPECT_NE(response.body().find("<a href=\"html/\">html/</a>\n</pre>\n"), std::string::npos) << path;
  }
}

TEST(FileHandler, FilesComeWithTheirTypeAndExactBytes) {
  struct Case {
    const char* path;
    const char* type;
    const char* bytes;
  };
  // The empty .d.ts file still answers 200 with an empty body and text/plain.
  for (const Case c :
       {Case{"/html/style.css", "text/css; charset=utf-8", "body { color: black; }\n"},
        Case{"/html/zolk/../style.css", "text/css; charset=utf-8", "body { color: black; }\n"},
        Case{"/html/zolk/config.js", "text/javascript; charset=utf-8", "export default {};\n"},
        Case{"/html/libs/a?b&c.js", "text/javascript; charset=utf-8", "export const odd = 1;\n"},
        Case{"/html/libs/fonts/x.woff2", "font/woff2", "wOF2font-bytes"},
        Case{"/html/types.d.ts", "text/plain; charset=utf-8", ""}}) {
    const auto response = get(c.path, "v=24.9.25");
    EXPECT_EQ(response.status, 200u) << c.path;
    EXPECT_EQ(response.header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes") << c.path;
    EXPECT_EQ(response.body(), c.bytes) << c.path;
    // Answers carry no validators or caching headers, whatever the path.
    for (const auto* absent : {"Last-Modified", "ETag", "Cache-Control"})
      EXPECT_EQ(response.header(absent), "");
  }
}

// Pointer equality shows the single piece refers to the embedded string's own bytes.
TEST(FileHandler, ServesTheEmbeddedBytesWithoutCopying) {
  static const std::string bytes(100000, 'x');
  const zolk::EmbeddedFile files[] = {{"html/big.js", bytes}};
  const zolk::TreeIndex index(files);
  const http::fields headers;
  const auto response =
      zolk::serveFromTree(index, zolk::Request{"GET", "/html/big.js", "", headers, "127.0.0.1"});
  ASSERT_EQ(response.pieces.size(), 1u);
  EXPECT_EQ(response.pieces[0].data(), bytes.data());
  EXPECT_EQ(response.pieces[0].size(), bytes.size());
}

TEST(FileHandler, NothingOutsideTheTree) {
  // Leaving "html" by "..", naming the other top folder, a near-miss name, or a path below a file
  // all give the same plain 404.
  for (const auto* path : {"/html/nope", "/html/../other/secret.txt", "/html/../../other/secret.txt",
                           "/other/secret.txt", "/html/zolk/index.htm", "/html/style.css/x"}) {
    const auto response = get(path);
    EXPECT_EQ(response.status, 404u) << path;
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.body(), "404 page not found\n");
  }
}

// The If-Range value is a quoted tag; the handler sends no ETag, so the tests below expect that
// tag to make it ignore the range.
http::fields withRange(std::string_view range, bool ifRange = false) {
  http::fields fields;
  fields.set(http::field::range, range);
  if (ifRange) fields.set(http::field::if_range, "\"tag\"");
  return fields;
}

TEST(FileHandler, OneRangeAnswersPartialContent) {
  // style.css is 23 bytes; "0-9" is inclusive, so ten bytes, and "-3" is the last three, bytes 20
  // to 22.
  const auto response = get("/html/style.css", "", withRange("bytes=0-9"));
  EXPECT_EQ(response.status, 206u);
  EXPECT_EQ(response.header("Content-Range"), "bytes 0-9/23");
  EXPECT_EQ(response.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(response.body(), "body { col");
  EXPECT_EQ(get("/html/style.css", "", withRange("bytes=-3")).body(), " }\n");
}

TEST(FileHandler, SeveralRangesAnswerMultipartByteranges) {
  // The suffix "-2" becomes bytes 21-22 of 23. Each part has its own Content-Range and
  // Content-Type, parts end with CRLF, and the closing boundary ends in "--".
  const auto response = get("/html/style.css", "", withRange("bytes=0-3,-2"));
  EXPECT_EQ(response.status, 206u);
  const std::string type(response.header("Content-Type"));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(type, match, std::regex("multipart/byteranges; boundary=([0-9a-z]{16,70})")));
  const std::string b = match[1];
  EXPECT_EQ(
      response.body(),
      "--" + b +
          "\r\nContent-Range: bytes 0-3/23\r\nContent-Type: text/css; charset=utf-8\r\n\r\nbody\r\n--" + b +
          "\r\nContent-Range: bytes 21-22/23\r\nContent-Type: text/css; charset=utf-8\r\n\r\n}\n\r\n--" + b +
          "--\r\n");
  // Content-Range is only in the parts, never in the top-level head of a multipart answer.
  EXPECT_EQ(response.header("Content-Range"), "");
  // A fresh boundary for every answer.
  EXPECT_NE(get("/html/style.css", "", withRange("bytes=0-3,-2")).header("Content-Type"), type);
}

TEST(FileHandler, UnsatisfiableAndUnreadableRanges) {
  auto response = get("/html/style.css", "", withRange("bytes=23-"));
  EXPECT_EQ(response.status, 416u);
  EXPECT_EQ(response.header("Content-Range"), "bytes */23");
  EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(response.body(), "invalid range: failed to overlap\n");

  // A range with its first byte after its last is malformed rather than out of bounds: 416 without
  // Content-Range.
  response = get("/html/style.css", "", withRange("bytes=9-5"));
  EXPECT_EQ(response.status, 416u);
  EXPECT_EQ(response.header("Content-Range"), "");
  EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.body(), "invalid range\n");
}

TEST(FileHandler, RangesThatAreIgnored) {
  struct Case {
    const char* path;
    const char* range;
    bool ifRange;
  };
  // Each row falls back to a whole 200: overlapping ranges 0-20 and 5-22, any range on the empty
  // file, an If-Range that does not match (even around the unsatisfiable "99-"), and a unit other
  // than bytes.
  for (const Case c :
       {Case{"/html/style.css", "bytes=0-20,5-22", false}, Case{"/html/types.d.ts", "bytes=0-9", false},
        Case{"/html/types.d.ts", "bytes=5-", false}, Case{"/html/style.css", "bytes=0-9", true},
        Case{"/html/style.css", "bytes=99-", true}, Case{"/html/style.css", "lines=1-2", false}}) {
    const auto response = get(c.path, "", withRange(c.range, c.ifRange));
    EXPECT_EQ(response.status, 200u) << c.path << ' ' << c.range;
    EXPECT_EQ(response.header("Content-Range"), "");
  }
}

TEST(FileHandler, RangesApplyToAFoldersIndex) {
  // The folder's index.html is the 20 bytes "<html>manager</html>", so bytes 1 to 4 are "html".
  const auto response = get("/html/zolk/", "", withRange("bytes=1-4"));
  EXPECT_EQ(response.status, 206u);
  EXPECT_EQ(response.body(), "html");
  EXPECT_EQ(response.header("Content-Range"), "bytes 1-4/20");
}

}  // namespace
