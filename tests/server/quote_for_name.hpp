#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// One byte as it stands in a C string literal, in plain ASCII.
inline std::string escapedByte(unsigned char c) {
  if (c == '"' || c == '\\') return std::string{'\\', static_cast<char>(c)};
  if (c == '\t') return "\\t";
  if (c == '\r') return "\\r";
  if (c == '\n') return "\\n";
  if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  return hex;
}

// A case's input text as a short quoted literal, for the PrintTo that names a parameterized case: CTest
// takes the printed parameter as the test's name, so it must stay on one line, be plain ASCII, and tell
// the cases of a suite apart. A long text shows its start, its end and its length.
inline void quoteForName(std::string_view text, std::ostream* os) {
  constexpr std::size_t kWhole = 80;  // escaped characters shown without shortening
  constexpr std::size_t kStart = 48;
  constexpr std::size_t kEnd = 16;

  std::vector<std::string> escapes;
  std::size_t length = 0;
  for (const unsigned char c : text) {
    escapes.push_back(escapedByte(c));
    length += escapes.back().size();
  }
  if (length <= kWhole) {
    *os << '"';
    for (const auto& escape : escapes) *os << escape;
    *os << '"';
    return;
  }
  std::size_t first = 0;  // escapes [0, first) make the start
  for (std::size_t shown = 0; shown + escapes[first].size() <= kStart; ++first) {
    shown += escapes[first].size();
  }
  std::size_t last = escapes.size();  // escapes [last, end) make the end
  for (std::size_t shown = 0; last > first && shown + escapes[last - 1].size() <= kEnd; --last) {
    shown += escapes[last - 1].size();
  }
  *os << '"';
  for (std::size_t i = 0; i < first; ++i) *os << escapes[i];
  *os << "\"...\"";
  for (std::size_t i = last; i < escapes.size(); ++i) *os << escapes[i];
  *os << "\" (" << text.size() << " bytes)";
}
