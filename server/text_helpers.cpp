#include "text_helpers.hpp"

#include <algorithm>

namespace zolk {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string redirectLocation(std::initializer_list<std::string_view> parts, std::string_view rawQuery) {
  std::size_t size = rawQuery.empty() ? 0 : 1 + rawQuery.size();
  for (const auto part : parts) size += part.size();
  std::string location;
  location.reserve(size);
  for (const auto part : parts) location += part;
  if (!rawQuery.empty()) {
    location += '?';
    location += rawQuery;
  }
  return location;
}

namespace {

// The character reference of a markup character; empty for any other.
std::string_view htmlReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

}  // namespace

std::size_t escapedHtmlSize(std::string_view text) {
  // What each reference adds to its one character, counted without a branch, so that the count runs
  // many characters at once.
  std::size_t size = text.size();
  for (const char c : text) size += 4 * (c == '&' || c == '"' || c == '\'') + 3 * (c == '<' || c == '>');
  return size;
}

// The text between references goes in whole: a page can carry a query of a megabyte.
void appendEscapedHtml(std::string& out, std::string_view text) {
  for (auto from = text.begin(); from != text.end();) {
    const auto markup = std::find_if(from, text.end(), [](char c) { return !htmlReference(c).empty(); });
    out.append(from, markup);
    if (markup == text.end()) return;
    out += htmlReference(*markup);
    from = markup + 1;
  }
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(escapedHtmlSize(text));
  appendEscapedHtml(out, text);
  return out;
}

std::string_view PerSecondTimeText::now() {
  const std::time_t now = std::time(nullptr);
  if (now != shown_) {
    std::tm parts{};
    if (zone_ == Zone::Local) {
      localtime_r(&now, &parts);
    } else {
      gmtime_r(&now, &parts);
    }
    std::strftime(text_, sizeof text_, format_, &parts);
    shown_ = now;
  }
  return text_;
}

}  // namespace zolk
