// Reading a Range header and choosing what of a file to send.
#include "byte_ranges.hpp"
#include "quote_for_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Outcome = zolk::RangeSelection::Outcome;
using zolk::ByteRange;

// One case: the header, the file size, the outcome expected, and the ranges expected in the
// header's order, each given as its first and last byte inclusive. The ranges are empty unless the
// outcome is Partial.
struct RangeCase {
  std::string header;
  std::uint64_t size;
  Outcome outcome;
  std::vector<ByteRange> ranges;
};

// Names a failing case by its header, quoted, and the file size, so cases that differ only in
// spaces or long digit runs can still be told apart.
void PrintTo(const RangeCase& c, std::ostream* os) {
  quoteForName(c.header, os);
  *os << " of " << c.size;
}

class SelectRanges : public testing::TestWithParam<RangeCase> {};

// The ranges a Partial selection stands for, as the cursor walks them.
std::vector<ByteRange> rangesOf(const std::string& header, std::uint64_t size) {
  // Only Partial selections are walked, so every other outcome yields an empty list, which matches
  // the empty ranges of those cases.
  const auto selection = zolk::selectRanges(header, size);
  if (selection.outcome != Outcome::Partial) return {};
  std::vector<ByteRange> ranges;
  // The cursor reads the header again on its own. The checks below tie its walk to the selection's
  // count and first range, so that the two cannot drift apart.
  zolk::RangeCursor cursor(header, size);
  while (const auto range = cursor.next()) ranges.push_back(*range);
  EXPECT_EQ(ranges.size(), selection.count) << header;
  if (!ranges.empty()) {
    EXPECT_EQ(ranges.front(), selection.first) << header;
  }
  return ranges;
}

// Each case checks the outcome and, where it is Partial, the exact ranges in order.
TEST_P(SelectRanges, FollowsTheHttpRules) {
  const auto selection = zolk::selectRanges(GetParam().header, GetParam().size);
  EXPECT_EQ(selection.outcome, GetParam().outcome);
  EXPECT_EQ(rangesOf(GetParam().header, GetParam().size), GetParam().ranges);
}

// Thirty-two nines, far past any 64-bit value. As an end it is cut to the file's last byte; as a
// start it lies past the end.
const std::string huge = "99999999999999999999999999999999";

// An end past the file is cut to its last byte, and a suffix longer than the file covers all of
// it. The unit is matched without regard to case, and spaces around the set are allowed.
// 18446744073709551615, the largest 64-bit value, lies past the file as a start, while one more
// than it still works as an end.
INSTANTIATE_TEST_SUITE_P(
    Single, SelectRanges,
    testing::Values(RangeCase{"bytes=0-9", 100, Outcome::Partial, {{0, 9}}},
                    RangeCase{"bytes=10-", 100, Outcome::Partial, {{10, 99}}},
                    RangeCase{"bytes=-10", 100, Outcome::Partial, {{90, 99}}},
                    RangeCase{"bytes=-100", 100, Outcome::Partial, {{0, 99}}},
                    RangeCase{"bytes=-500", 100, Outcome::Partial, {{0, 99}}},
                    RangeCase{"bytes=50-500", 100, Outcome::Partial, {{50, 99}}},
                    RangeCase{"bytes=99-99", 100, Outcome::Partial, {{99, 99}}},
                    RangeCase{"bytes=0-0", 1, Outcome::Partial, {{0, 0}}},
                    RangeCase{"Bytes=0-1", 100, Outcome::Partial, {{0, 1}}},
                    RangeCase{"BYTES=0-1", 100, Outcome::Partial, {{0, 1}}},
                    RangeCase{"bytes= 0-1 ", 100, Outcome::Partial, {{0, 1}}},
                    RangeCase{"bytes=0-" + huge, 100, Outcome::Partial, {{0, 99}}},
                    RangeCase{"bytes=-" + huge, 100, Outcome::Partial, {{0, 99}}},
                    RangeCase{"bytes=18446744073709551615-", 100, Outcome::NoOverlap, {}},
                    RangeCase{"bytes=0-18446744073709551616", 100, Outcome::Partial, {{0, 99}}}));

// Empty elements and whitespace between commas are skipped, ranges keep the header's order, and a
// range wholly past the end is dropped while the others stay. Ranges whose sizes add up to more
// than the file are answered Whole: 0-50 and 50-99 come to 101 bytes of 100, while 0-49 and 50-99
// come to exactly 100.
INSTANTIATE_TEST_SUITE_P(
    Several, SelectRanges,
    testing::Values(RangeCase{"bytes=0-9,20-29", 100, Outcome::Partial, {{0, 9}, {20, 29}}},
                    RangeCase{"bytes=20-29, 0-9", 100, Outcome::Partial, {{20, 29}, {0, 9}}},
                    RangeCase{"bytes=0-9,,20-29", 100, Outcome::Partial, {{0, 9}, {20, 29}}},
                    RangeCase{"bytes=,0-9", 100, Outcome::Partial, {{0, 9}}},
                    RangeCase{"bytes=0-9 , \t,", 100, Outcome::Partial, {{0, 9}}},
                    RangeCase{"bytes=0-9,200-300", 100, Outcome::Partial, {{0, 9}}},
                    RangeCase{"bytes=0-49,50-99", 100, Outcome::Partial, {{0, 49}, {50, 99}}},
                    RangeCase{"bytes=0-50,50-99", 100, Outcome::Whole, {}},
                    RangeCase{"bytes=0-,0-", 100, Outcome::Whole, {}},
                    RangeCase{"bytes=-60,-60", 100, Outcome::Whole, {}},
                    RangeCase{"bytes=0-" + huge + ",0-" + huge, 100, Outcome::Whole, {}}));

// NoOverlap applies where every range starts at or past the end, and also to -0, which asks for no
// bytes. Unreadable applies to a set with no range, a start after its end, stray signs or letters,
// spaces inside a range, or a missing or misplaced equals sign.
INSTANTIATE_TEST_SUITE_P(Refused, SelectRanges,
                         testing::Values(RangeCase{"bytes=100-", 100, Outcome::NoOverlap, {}},
                                         RangeCase{"bytes=100-200", 100, Outcome::NoOverlap, {}},
                                         RangeCase{"bytes=" + huge + "-", 100, Outcome::NoOverlap, {}},
                                         RangeCase{"bytes=-0", 100, Outcome::NoOverlap, {}},
                                         RangeCase{"bytes=200-300,100-", 100, Outcome::NoOverlap, {}},
                                         RangeCase{"bytes=", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=,,", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=-", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=5", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=9-5", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=a-5", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=1-2-3", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=-5-", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=+1-2", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=0 - 9", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes=0-9,x", 100, Outcome::Unreadable, {}},
                                         RangeCase{"bytes 0-9", 100, Outcome::Unreadable, {}},
                                         RangeCase{"=0-9", 100, Outcome::Unreadable, {}},
                                         RangeCase{"by tes=0-9", 100, Outcome::Unreadable, {}}));

// Whole applies where there is no header, where the file is empty whatever the header says, and
// where the unit is anything other than bytes.
INSTANTIATE_TEST_SUITE_P(Ignored, SelectRanges,
                         testing::Values(RangeCase{"", 100, Outcome::Whole, {}},
                                         RangeCase{"bytes=0-9", 0, Outcome::Whole, {}},
                                         RangeCase{"bytes=garbage", 0, Outcome::Whole, {}},
                                         RangeCase{"items=0-9", 100, Outcome::Whole, {}},
                                         RangeCase{"none=whatever", 100, Outcome::Whole, {}}));

// 3000 one-byte ranges, from 0-0 to 2999-2999, with a trailing comma. They add up to 3000 bytes,
// within a file of 5000.
TEST(SelectRanges, ThousandsOfSmallRangesStayWithinTheFile) {
  std::string header = "bytes=";
  for (int i = 0; i < 3000; ++i) header += std::to_string(i) + "-" + std::to_string(i) + ",";
  const auto ranges = rangesOf(header, 5000);
  ASSERT_EQ(ranges.size(), 3000u);
  // The last range walked is the last one in the header, so none was merged or dropped on the way.
  EXPECT_EQ(ranges.back(), (ByteRange{2999, 2999}));
  // The same ranges on a file smaller than their sum are answered whole.
  EXPECT_EQ(zolk::selectRanges(header + "0-", 2000).outcome, Outcome::Whole);
}

}  // namespace
