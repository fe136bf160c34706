// What a connection holds for its peer: its share of the budget that all connections share, drawn on
// beyond its own allowance and whole again once given back.
#include "memory_share.hpp"

#include <gtest/gtest.h>

namespace {

using zolk::MemoryBudget;
using zolk::MemoryShare;
constexpr std::size_t kOwn = MemoryShare::kOwnAllowance;

// Whether the budget has `bytes` left, leaving it as it was.
bool hasLeft(MemoryBudget& budget, std::size_t bytes) {
  if (!budget.take(bytes)) return false;
  budget.give(bytes);
  return true;
}

TEST(MemoryShare, DrawsOnTheBudgetOnlyBeyondItsAllowanceAndGivesItAllBack) {
  MemoryBudget budget(10000);
  {
    MemoryShare share(budget);
    EXPECT_TRUE(share.hold(kOwn));
    EXPECT_TRUE(hasLeft(budget, 10000)) << "nothing drawn within the allowance";
    EXPECT_TRUE(share.hold(6000));
    EXPECT_FALSE(hasLeft(budget, 4001));
    EXPECT_TRUE(hasLeft(budget, 4000));

    EXPECT_FALSE(share.hold(4001)) << "more than the budget has left";
    EXPECT_EQ(share.held(), kOwn + 6000) << "a refusal changes nothing";
    EXPECT_TRUE(hasLeft(budget, 4000));

    share.release(5000);
    EXPECT_EQ(share.held(), kOwn + 1000);
    EXPECT_FALSE(hasLeft(budget, 9001));
    EXPECT_TRUE(hasLeft(budget, 9000));
  }
  EXPECT_TRUE(hasLeft(budget, 10000)) << "the budget is whole once the share has gone";
}

}  // namespace
