// What a connection holds for its peer: its share of the budget that all connections share, drawn on
// beyond its own allowance and whole again once given back. The budget tells once what the shares may
// hold has drained well below its peak, whether that was drawn or within their allowances.
#include "memory_share.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

struct Drains final : MemoryBudget::Watcher {
  void drained() override { ++count; }
  int count = 0;
};

// Opens `count` shares in `shares`.
void open(MemoryBudget& budget, std::vector<std::unique_ptr<MemoryShare>>& shares, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) shares.push_back(std::make_unique<MemoryShare>(budget));
}

TEST(MemoryBudget, TellsOnceWhatTheSharesMayHoldHasFallenToHalfItsPeakAndByAMebibyte) {
  MemoryBudget budget(64 << 20);
  Drains drains;
  budget.watch(&drains);
  std::vector<std::unique_ptr<MemoryShare>> shares;
  // 600 shares may hold their allowances, 2.4 MB: closing half of them tells, and only once.
  open(budget, shares, 600);
  EXPECT_EQ(budget.heldAtMost(), 600 * kOwn);
  shares.resize(301);
  EXPECT_EQ(drains.count, 0);
  shares.resize(300);
  EXPECT_EQ(drains.count, 1);
  shares.resize(60);
  EXPECT_EQ(drains.count, 1) << "the peak starts again from the drain, and 240 shares are less than a MiB";

  // A load that comes and goes by less than a mebibyte never tells, however often.
  for (int i = 0; i < 50; ++i) {
    open(budget, shares, 200);
    shares.resize(60);
  }
  EXPECT_EQ(drains.count, 1);

  // What is drawn counts too: one share that holds 4 MiB and gives them back.
  ASSERT_TRUE(shares.front()->hold(kOwn + (4 << 20)));
  shares.front()->release(kOwn + (4 << 20));
  EXPECT_EQ(drains.count, 2);
  budget.watch(nullptr);
}

}  // namespace
