#include "byte_ranges.hpp"

#include "text_helpers.hpp"

#include <limits>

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

// One comma-separated item of the range set, against a file of `size` bytes (never 0).
struct Item {
  enum class Kind { Empty, Unreadable, Unsatisfiable, Range };
  Kind kind;
  ByteRange range;
};

Item readItem(std::string_view text, std::uint64_t size) {
  using Kind = Item::Kind;
  const std::string_view item = trimSpace(text);
  if (item.empty()) return {Kind::Empty, {}};
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return {Kind::Unreadable, {}};
  const std::string_view firstText = item.substr(0, dash);
  const std::string_view lastText = item.substr(dash + 1);
  if (firstText.empty()) {
    const auto suffix = parseNumber(lastText);
    if (!suffix) return {Kind::Unreadable, {}};
    if (*suffix == 0) return {Kind::Unsatisfiable, {}};
    return {Kind::Range, {*suffix >= size ? 0 : size - *suffix, size - 1}};
  }
  const auto first = parseNumber(firstText);
  if (!first) return {Kind::Unreadable, {}};
  std::uint64_t last = saturated;
  if (!lastText.empty()) {
    const auto parsed = parseNumber(lastText);
    if (!parsed || *parsed < *first) return {Kind::Unreadable, {}};
    last = *parsed;
  }
  if (*first >= size) return {Kind::Unsatisfiable, {}};
  return {Kind::Range, {*first, last < size ? last : size - 1}};
}

// The range set after "bytes=", or nothing where the header asks for the whole file; `unreadable` is
// set where its unit cannot be read.
std::optional<std::string_view> rangeSet(std::string_view header, std::uint64_t size, bool& unreadable) {
  unreadable = false;
  if (header.empty() || size == 0) return std::nullopt;
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    unreadable = true;
    return std::nullopt;
  }
  const std::string_view unit = header.substr(0, equals);
  for (const char c : unit) {
    if (!isTokenChar(c)) {
      unreadable = true;
      return std::nullopt;
    }
  }
  if (!equalsIgnoringAsciiCase(unit, "bytes")) return std::nullopt;
  return header.substr(equals + 1);
}

// The next item of a range set, taken off its front; false once the set has none left.
bool takeItem(std::string_view& rest, bool& ended, std::string_view& item) {
  if (ended) return false;
  const std::size_t comma = rest.find(',');
  item = rest.substr(0, comma);
  if (comma == std::string_view::npos) {
    ended = true;
  } else {
    rest.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

RangeSelection selectRanges(std::string_view header, std::uint64_t size) {
  bool unreadable = false;
  const auto set = rangeSet(header, size, unreadable);
  if (!set) return {unreadable ? Outcome::Unreadable : Outcome::Whole, 0, {}};

  RangeSelection selection{Outcome::Partial, 0, {}};
  bool anyItem = false;
  std::uint64_t total = 0;
  std::string_view rest = *set;
  bool ended = false;
  std::string_view text;
  while (takeItem(rest, ended, text)) {
    const Item item = readItem(text, size);
    if (item.kind == Item::Kind::Unreadable) return {Outcome::Unreadable, 0, {}};
    if (item.kind == Item::Kind::Empty) continue;
    anyItem = true;
    if (item.kind != Item::Kind::Range) continue;
    if (selection.count++ == 0) selection.first = item.range;
    // Each at most size, so no overflow before the test; past it the whole file is sent, but the rest
    // of the header must still be readable.
    if (total <= size) total += item.range.last - item.range.first + 1;
  }
  if (!anyItem) return {Outcome::Unreadable, 0, {}};
  if (selection.count == 0) return {Outcome::NoOverlap, 0, {}};
  if (total > size) return {};
  return selection;
}

std::string rangeText(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + '-' + std::to_string(range.last) + '/' +
         std::to_string(size);
}

RangeCursor::RangeCursor(std::string_view header, std::uint64_t size) : size_(size) {
  bool unreadable = false;
  const auto set = rangeSet(header, size, unreadable);
  if (set) {
    rest_ = *set;
  } else {
    ended_ = true;
  }
}

std::optional<ByteRange> RangeCursor::next() {
  std::string_view text;
  while (takeItem(rest_, ended_, text)) {
    const Item item = readItem(text, size_);
    if (item.kind == Item::Kind::Range) return item.range;
  }
  return std::nullopt;
}

}  // namespace zolk
