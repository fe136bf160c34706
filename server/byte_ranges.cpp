#include "byte_ranges.hpp"

#include "text_helpers.hpp"

#include <limits>
#include <optional>

namespace zolk {

namespace {

using Outcome = RangeSelection::Outcome;
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// 1*DIGIT; numbers beyond 64 bits saturate, which keeps their meaning (past any end).
std::optional<std::uint64_t> parseNumber(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (saturated - digit) / 10 ? saturated : value * 10 + digit;
  }
  return value;
}

}  // namespace

RangeSelection selectRanges(std::string_view header, std::uint64_t size) {
  if (header.empty() || size == 0) return {};
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos || equals == 0) return {Outcome::Unreadable, {}};
  const std::string_view unit = header.substr(0, equals);
  for (const char c : unit) {
    if (!isTokenChar(c)) return {Outcome::Unreadable, {}};
  }
  if (!equalsIgnoringAsciiCase(unit, "bytes")) return {};

  std::vector<ByteRange> ranges;
  bool anyItem = false;
  std::string_view rest = header.substr(equals + 1);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trimSpace(rest.substr(0, comma));
    if (!item.empty()) {
      anyItem = true;
      const std::size_t dash = item.find('-');
      if (dash == std::string_view::npos) return {Outcome::Unreadable, {}};
      const std::string_view firstText = item.substr(0, dash);
      const std::string_view lastText = item.substr(dash + 1);
      if (firstText.empty()) {
        const auto suffix = parseNumber(lastText);
        if (!suffix) return {Outcome::Unreadable, {}};
        if (*suffix > 0) ranges.push_back({*suffix >= size ? 0 : size - *suffix, size - 1});
      } else {
        const auto first = parseNumber(firstText);
        if (!first) return {Outcome::Unreadable, {}};
        std::uint64_t last = saturated;
        if (!lastText.empty()) {
          const auto parsed = parseNumber(lastText);
          if (!parsed || *parsed < *first) return {Outcome::Unreadable, {}};
          last = *parsed;
        }
        if (*first < size) ranges.push_back({*first, last < size ? last : size - 1});
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!anyItem) return {Outcome::Unreadable, {}};
  if (ranges.empty()) return {Outcome::NoOverlap, {}};

  std::uint64_t total = 0;
  for (const auto& range : ranges) {
    total += range.last - range.first + 1;  // each at most size, so no overflow before the test
    if (total > size) return {};
  }
  return {Outcome::Partial, std::move(ranges)};
}

}  // namespace zolk
