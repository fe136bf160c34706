// Content types: the built-in table by extension, else sniffing of the first bytes.
#include "content_type.hpp"
#include "mime_sniff.hpp"
#include "quote_for_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A byte case written "..."s keeps the zero bytes that a plain literal would end at.
using namespace std::string_literals;

// Checks how a content type is chosen for a served file: `contentTypeByExtension` looks the name's
// last suffix up in a table without regard to case and gives an empty string when it has no entry,
// `sniffContentType` judges raw bytes, and `contentTypeOf` combines the two. Each case is a
// `TypeCase` of input and expected type, run through value-parameterized suites whose failures
// print the input. The last test shows the table always wins over the bytes, and sniffing happens
// only where the table gives nothing.
struct TypeCase {
  std::string name;
  std::string type;
};

// googletest finds this overload by argument-dependent lookup when it prints a parameter, so a
// failing case is shown by its input alone, passed through `quoteForName`, rather than as raw
// struct bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { quoteForName(c.name, os); }

class ByExtension : public testing::TestWithParam<TypeCase> {};

TEST_P(ByExtension, ComesFromTheBuiltInTable) {
  // The comparison is exact, so an expected "" asserts that the table has no entry at all, not
  // just some other type.
  EXPECT_EQ(zolk::contentTypeByExtension(GetParam().name), GetParam().type);
}

// "UPPER.CSS" and "Mixed.Js" show that case is ignored, and "archive.tar.json" that only the
// suffix after the last dot counts. "css" has no dot and "trailing." has an empty suffix, and both
// give "".
INSTANTIATE_TEST_SUITE_P(
    Table, ByExtension,
    testing::Values(TypeCase{"index.html", "text/html; charset=utf-8"},
                    TypeCase{"a.htm", "text/html; charset=utf-8"},
                    TypeCase{"style.css", "text/css; charset=utf-8"},
                    TypeCase{"qel.js", "text/javascript; charset=utf-8"},
                    TypeCase{"m.mjs", "text/javascript; charset=utf-8"},
                    TypeCase{"icons.json", "application/json"}, TypeCase{"a.xml", "text/xml; charset=utf-8"},
                    TypeCase{"favicon.png", "image/png"}, TypeCase{"a.gif", "image/gif"},
                    TypeCase{"a.jpg", "image/jpeg"}, TypeCase{"a.jpeg", "image/jpeg"},
                    TypeCase{"a.webp", "image/webp"}, TypeCase{"a.avif", "image/avif"},
                    TypeCase{"a.svg", "image/svg+xml"}, TypeCase{"a.pdf", "application/pdf"},
                    TypeCase{"a.wasm", "application/wasm"}, TypeCase{"UPPER.CSS", "text/css; charset=utf-8"},
                    TypeCase{"Mixed.Js", "text/javascript; charset=utf-8"},
                    TypeCase{"archive.tar.json", "application/json"}, TypeCase{"favicon.ico", ""},
                    TypeCase{"types.d.ts", ""}, TypeCase{"x.scss", ""}, TypeCase{"font.woff2", ""},
                    TypeCase{"noext", ""}, TypeCase{"css", ""}, TypeCase{"trailing.", ""}));

// Reuses `TypeCase`, with the `name` field carrying the bytes to sniff, so both suites share one
// printer.
class Sniffed : public testing::TestWithParam<TypeCase> {};

// `name` holds the bytes here.
TEST_P(Sniffed, FollowsTheSniffingRules) {
  EXPECT_EQ(zolk::sniffContentType(GetParam().name), GetParam().type);
}

// Builds the string one value at a time, so zero and high bytes can be written without escapes
// that would end a plain literal or run into the hex digits after them. For example, {'a', 0, 'b'}
// gives a three-byte string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// Near misses sit next to hits. "<html" at the very end and "<htmlx>" stay plain text, while
// "<html>" and "<HtMl " are HTML, so a tag name must be followed by a space or '>'. Tab, CR, LF,
// form feed and escape keep text as text, but a zero or 0x01, 0x0b or 0x1f makes it binary. An
// empty input is plain text.
INSTANTIATE_TEST_SUITE_P(
    Table, Sniffed,
    testing::Values(
        TypeCase{"", "text/plain; charset=utf-8"}, TypeCase{"just text\n", "text/plain; charset=utf-8"},
        TypeCase{"tabs\tand\r\nlines\x0c\x1b", "text/plain; charset=utf-8"},
        TypeCase{"\xe4\xb8\xad\xe6\x96\x87", "text/plain; charset=utf-8"},
        TypeCase{bytes({'a', 0, 'b'}), "application/octet-stream"},
        TypeCase{"a\x01", "application/octet-stream"}, TypeCase{"a\x0b", "application/octet-stream"},
        TypeCase{"a\x1f", "application/octet-stream"},
        TypeCase{"  \n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
        TypeCase{"<html>", "text/html; charset=utf-8"}, TypeCase{"<HtMl ", "text/html; charset=utf-8"},
        TypeCase{"<!-- c -->", "text/html; charset=utf-8"}, TypeCase{"<p>", "text/html; charset=utf-8"},
        TypeCase{"<br>", "text/html; charset=utf-8"}, TypeCase{"<html", "text/plain; charset=utf-8"},
        TypeCase{"<htmlx>", "text/plain; charset=utf-8"},
        TypeCase{"<?xml version", "text/xml; charset=utf-8"}, TypeCase{"%PDF-1.7", "application/pdf"},
        TypeCase{"%!PS-Adobe-3.0", "application/postscript"},
        TypeCase{"\xfe\xff\x00\x41"s, "text/plain; charset=utf-16be"},
        TypeCase{"\xff\xfe\x41\x00"s, "text/plain; charset=utf-16le"},
        TypeCase{"\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
        TypeCase{bytes({0, 0, 1, 0, 1, 0, 16, 16}), "image/x-icon"},
        TypeCase{bytes({0, 0, 2, 0, 1}), "image/x-icon"}, TypeCase{"BM\x10\x00"s, "image/bmp"},
        TypeCase{"GIF89a\x01", "image/gif"}, TypeCase{"GIF87a", "image/gif"},
        TypeCase{"RIFF\x10\x20\x30\x40WEBPVP8 ", "image/webp"},
        TypeCase{"\x89PNG\r\n\x1a\n\x00"s, "image/png"}, TypeCase{"\xff\xd8\xff\xe0", "image/jpeg"},
        TypeCase{"FORM\x01\x02\x03\x04"
                 "AIFF",
                 "audio/aiff"},
        TypeCase{"ID3\x04", "audio/mpeg"}, TypeCase{bytes({'O', 'g', 'g', 'S', 0, 2}), "application/ogg"},
        TypeCase{bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}), "audio/midi"},
        TypeCase{"RIFF\x01\x02\x03\x04"
                 "AVI ",
                 "video/avi"},
        TypeCase{"RIFF\x01\x02\x03\x04WAVE", "audio/wave"},
        TypeCase{
            bytes({0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'i', 's', 'o', 'm'}),
            "video/mp4"},
        TypeCase{bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                        0, 0, 0, 0,    'a', 'b', 'c', 'd', 'm', 'p', '4', '1'}),
                 "video/mp4"},
        TypeCase{bytes({0, 0, 0, 0x13, 'f', 't', 'y', 'p', 'm', 'p', '4', '2', 0, 0, 0, 0, 'i', 's', 'o'}),
                 "application/octet-stream"},
        TypeCase{bytes({0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84, 'w', 'e', 'b',
                        'm', 0x42, 0x87}),
                 "video/webm"},
        TypeCase{bytes({0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x82, 0x84, 'm', 'k', 'v', ' ', 0, 0}),
                 "application/octet-stream"},
        // Two MPEG-1 layer III frames of 417 bytes (128 kbit/s, 44.1 kHz).
        TypeCase{bytes({0xff, 0xfb, 0x90, 0x00}) + std::string(413, 'x') + bytes({0xff, 0xfb, 0x90, 0x00}),
                 "audio/mpeg"},
        TypeCase{bytes({0xff, 0xfb, 0x90, 0x00}) + std::string(413, 'x') + "abcd",
                 "application/octet-stream"},
        TypeCase{std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        TypeCase{bytes({0, 1, 0, 0, 0}), "font/ttf"}, TypeCase{"OTTO\x00"s, "font/otf"},
        TypeCase{"ttcf", "font/collection"}, TypeCase{"wOFF\x00\x01"s, "font/woff"},
        TypeCase{"wOF2\x00\x01"s, "font/woff2"}, TypeCase{"\x1f\x8b\x08\x00"s, "application/x-gzip"},
        TypeCase{"PK\x03\x04", "application/zip"},
        TypeCase{bytes({'R', 'a', 'r', ' ', 0x1a, 7, 0}), "application/x-rar-compressed"}));

TEST(Sniffing, LooksOnlyAtTheFirst512Bytes) {
  // The zero sits at index 512, just past the window, so only 'a's are seen and the result is
  // text.
  EXPECT_EQ(zolk::sniffContentType(std::string(512, 'a') + std::string(1, '\0')),
            "text/plain; charset=utf-8");
  // Moving the zero to index 511 brings it inside the window of indexes 0 to 511, which is enough
  // to make the input binary.
  EXPECT_EQ(zolk::sniffContentType(std::string(511, 'a') + std::string(1, '\0')), "application/octet-stream");
}

TEST(ContentTypeOf, FallsBackToSniffingOnlyWithoutATableEntry) {
  // "woff2" has no table entry (font.woff2 gives "" above), so the bytes decide.
  EXPECT_EQ(zolk::contentTypeOf("icons.woff2", "wOF2rest"), "font/woff2");
  // No table entry and no bytes: the empty-input rule of sniffing gives plain text.
  EXPECT_EQ(zolk::contentTypeOf("types.d.ts", ""), "text/plain; charset=utf-8");
  // Two zero bytes would sniff as binary, but the ".html" entry is found first and the content is
  // never looked at.
  EXPECT_EQ(zolk::contentTypeOf("page.html", std::string("\0\0", 2)), "text/html; charset=utf-8");
}

}  // namespace
