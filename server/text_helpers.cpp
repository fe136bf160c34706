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

void appendQuery(std::string& location, std::string_view rawQuery) {
  if (rawQuery.empty()) return;
  location += '?';
  location += rawQuery;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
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
