#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zolk {

// An inclusive byte range inside a file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a file of a given size, for a file without modification time or entity
// tag: the whole file (no Range, another unit, an empty file, or ranges adding up to more than the file),
// the satisfiable ranges in the order asked, a header that cannot be read, or ranges that all start
// beyond the end.
struct RangeSelection {
  enum class Outcome { Whole, Partial, Unreadable, NoOverlap };
  Outcome outcome = Outcome::Whole;
  std::vector<ByteRange> ranges;
};

RangeSelection selectRanges(std::string_view rangeHeader, std::uint64_t size);

}  // namespace zolk
