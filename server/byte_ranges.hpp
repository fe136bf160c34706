#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolk {

// An inclusive byte range inside a file.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// What a Range header asks of a file of a given size, for a file without modification time or entity
// tag: the whole file (no Range, another unit, an empty file, or ranges adding up to more than the file),
// some satisfiable ranges, a header that cannot be read, or ranges that all start beyond the end.
// The ranges themselves are not kept (a header may ask for many thousands): `count` says how many are
// satisfiable and `first` is the first of them; a RangeCursor walks them all.
struct RangeSelection {
  enum class Outcome { Whole, Partial, Unreadable, NoOverlap };
  Outcome outcome = Outcome::Whole;
  std::size_t count = 0;
  ByteRange first;
};

RangeSelection selectRanges(std::string_view rangeHeader, std::uint64_t size);

// The Content-Range value of `range` in a file of `size` bytes: "bytes first-last/size".
std::string rangeText(const ByteRange& range, std::uint64_t size);

// The satisfiable ranges of a Range header that selectRanges found Partial, in the order asked, read
// from the header as they are wanted. The header's bytes must outlive the cursor.
class RangeCursor {
 public:
  RangeCursor(std::string_view rangeHeader, std::uint64_t size);

  std::optional<ByteRange> next();

 private:
  std::string_view rest_;
  std::uint64_t size_;
  bool ended_ = false;
};

}  // namespace zolk
