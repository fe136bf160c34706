// Which connections the table closes to make room. For descriptors: none while there is room; past it
// those waiting for a request or draining, then those mid-request or writing, then those in use (not yet
// read once, or among the quarter of the room that made progress last), each longest without progress
// first. For memory: only those drawing on the budget, unfinished
// headers first, until what they draw covers the need. Members may leave in any order.
#include "connection_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using zolk::ConnectionTable;
using Activity = ConnectionTable::Activity;

// A connection that only notes that it was asked to close.
class FakeMember final : public ConnectionTable::Member {
 public:
  FakeMember(std::string name, std::vector<std::string>& asked, std::size_t drawn = 0)
      : name_(std::move(name)), asked_(asked), drawn_(drawn) {}
  std::size_t drawn() const override { return drawn_; }
  void closeIfStill(std::int64_t progressAt) override {
    EXPECT_EQ(progressAt, this->progressAt()) << name_;
    asked_.push_back(name_);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string>& asked_;
  std::size_t drawn_;
};

// The peer of `member` makes progress after every member's so far.
void progressLast(ConnectionTable::Member& member) {
  const std::int64_t before = ConnectionTable::now();
  while (ConnectionTable::now() == before) {
  }
  member.progressed();
}

struct Joining {
  std::string name;
  Activity activity;
  std::size_t drawn = 0;
};

// Members joined in this order, each making its last progress after the one before it.
struct Table {
  Table(std::size_t room, std::size_t batch, std::vector<Joining> members) : table(room, batch) {
    for (auto& member : members) join(member);
  }
  void join(const Joining& joining) {
    FakeMember& member = joined.emplace_back(joining.name, asked, joining.drawn);
    member.set(joining.activity);
    progressLast(member);
    table.add(member);
    if (joining.drawn > 0) table.drawing(member, true);
  }
  ~Table() {
    for (auto& member : joined) table.remove(member);
  }
  FakeMember& operator[](const std::string& name) {
    return *std::find_if(joined.begin(), joined.end(), [&](const FakeMember& m) { return m.name() == name; });
  }

  ConnectionTable table;
  std::vector<std::string> asked;
  std::deque<FakeMember> joined;
};

using Names = std::vector<std::string>;

TEST(ConnectionTable, ClosesNothingWhileThereIsRoom) {
  Table t(4, 1, {{"a", Activity::Waiting}, {"b", Activity::Answering}, {"c", Activity::Draining}});
  t.table.makeRoomForOneMore();
  EXPECT_TRUE(t.asked.empty());
}

TEST(ConnectionTable, ClosesTheWaitingFirstThenThoseMidRequestOrWritingThenThoseInUseEachLongestStillFirst) {
  Table t(3, 1,
          {{"not yet read, oldest", Activity::Opening},
           {"writing, stalled", Activity::Answering},
           {"reading a header", Activity::ReadingHeader},
           {"waiting", Activity::Waiting},
           {"writing, moving", Activity::Answering},
           {"draining", Activity::Draining},
           {"waiting, newest", Activity::Waiting},
           {"not yet read", Activity::Opening}});
  // The download that moves has taken a byte since all the others: in room for three, it is the one in use
  // beside those not yet read.
  progressLast(t["writing, moving"]);
  // Nine open with the one joining, room for three: six to go, and one more for a batch of room.
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (Names{"waiting", "draining", "waiting, newest", "writing, stalled", "reading a header",
                            "not yet read, oldest", "not yet read"}));
}

TEST(ConnectionTable, TheQuarterOfTheRoomThatMadeProgressLastGoesLast) {
  std::vector<Joining> members{{"mid-request", Activity::ReadingHeader}};
  for (int i = 1; i <= 8; ++i) members.push_back({"idle " + std::to_string(i), Activity::Waiting});
  for (int i = 1; i <= 4; ++i) members.push_back({"silent " + std::to_string(i), Activity::Waiting});
  // Room for twelve, the three that made progress last of them in use: a client between its requests,
  // just answered, and the two newest.
  Table t(12, 10, members);
  progressLast(t["idle 1"]);
  // Fourteen open with the one joining, and a batch of ten.
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (Names{"idle 2", "idle 3", "idle 4", "idle 5", "idle 6", "idle 7", "idle 8", "silent 1",
                            "silent 2", "mid-request", "silent 3", "silent 4"}));
}

TEST(ConnectionTable, AskedOnceAConnectionCountsAsGoingUntilItDeclines) {
  Table t(3, 1,
          {{"a", Activity::Waiting},
           {"b", Activity::Waiting},
           {"c", Activity::Waiting},
           {"d", Activity::Waiting}});
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (Names{"a", "b", "c"}));

  t.asked.clear();
  t.table.makeRoomForOneMore();
  EXPECT_TRUE(t.asked.empty()) << "those asked are on their way";

  // One spoke meanwhile and stays: it counts again, ranked by its new progress.
  progressLast(t["a"]);
  t.table.notClosed(t["a"]);
  t.join({"e", Activity::Waiting});
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (Names{"d", "a"}));
}

TEST(ConnectionTable, OutOfDescriptorsItClosesABatchUnlessClosesAreUnderWay) {
  // Room for a hundred: the three are all in use, and go longest still first.
  Table t(100, 2, {{"a", Activity::Answering}, {"b", Activity::ReadingHeader}, {"c", Activity::Waiting}});
  EXPECT_TRUE(t.table.makeRoomNow());
  EXPECT_EQ(t.asked, (Names{"a", "b"}));
  EXPECT_TRUE(t.table.makeRoomNow());
  EXPECT_EQ(t.asked.size(), 2u) << "no more while those are on their way, however often accepting fails";

  t.table.notClosed(t["a"]);
  t.table.notClosed(t["b"]);
  t.asked.clear();
  EXPECT_TRUE(t.table.makeRoomNow());
  EXPECT_EQ(t.asked, (Names{"a", "b"})) << "once they declined, another batch";
}

// Members leave in every order, each freed as it leaves; with two left, and again with one, the table
// makes room among those left, for memory and for descriptors, asking only them, in their order.
TEST(ConnectionTable, MembersLeavingInAnyOrderLeaveTheOthersInPlace) {
  const Names names{"a", "b", "c", "d", "e"};
  std::vector<std::size_t> order{0, 1, 2, 3, 4};
  do {
    std::vector<std::string> asked;
    ConnectionTable table(1, 1);
    std::vector<std::unique_ptr<FakeMember>> members;
    for (const auto& name : names) {
      members.push_back(std::make_unique<FakeMember>(name, asked, 1000));
      members.back()->set(Activity::Waiting);
      progressLast(*members.back());
      table.add(*members.back());
      table.drawing(*members.back(), true);
    }
    std::string removed;
    for (std::size_t gone = 0; gone < 4; ++gone) {
      table.remove(*members[order[gone]]);
      members[order[gone]].reset();
      removed += names[order[gone]];
      if (gone < 2) continue;
      Names left;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (members[i]) left.push_back(names[i]);
      }
      FakeMember asking("asking", asked);
      asked.clear();
      table.makeRoomForMemory(asking, 1 << 20);
      EXPECT_EQ(asked, left) << "for memory, removed " << removed;
      for (auto& member : members) {
        if (member) table.notClosed(*member);
      }
      asked.clear();
      table.makeRoomForOneMore();
      EXPECT_EQ(asked, left) << "for descriptors, removed " << removed;
      for (auto& member : members) {
        if (member) table.notClosed(*member);
      }
    }
    for (auto& member : members) {
      if (member) table.remove(*member);
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

constexpr std::size_t KiB = 1 << 10;
constexpr std::size_t MiB = 1 << 20;

TEST(ConnectionTable, ForMemoryItClosesThoseDrawingOnTheBudgetUnfinishedHeadersFirstUntilTheyCoverIt) {
  Table t(100, 1,
          {{"answer, oldest", Activity::Answering, 5 * MiB},
           {"header", Activity::ReadingHeader, 3 * MiB},
           {"draws nothing", Activity::ReadingHeader, 0},
           {"asking", Activity::ReadingHeader, 9 * MiB},
           {"header, newer", Activity::ReadingHeader, 3 * MiB},
           {"answer", Activity::Answering, 4 * MiB}});
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 5 * MiB));
  EXPECT_EQ(t.asked, (Names{"header", "header, newer"}));

  t.asked.clear();
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 6 * MiB)) << "6 MiB are coming back";
  EXPECT_TRUE(t.asked.empty());
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 10 * MiB));
  EXPECT_EQ(t.asked, (Names{"answer, oldest"}));

  // Everything that can be closed has been asked, the one in use (the last to make progress) too: more
  // than that can only wait for them.
  t.asked.clear();
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 50 * MiB));
  EXPECT_EQ(t.asked, (Names{"answer"}));
  for (const char* name : {"header", "header, newer", "answer, oldest", "answer"}) t.table.notClosed(t[name]);
  t.asked.clear();
  Table none(100, 1, {{"draws nothing", Activity::Answering, 0}, {"asking", Activity::ReadingHeader, 1}});
  EXPECT_FALSE(none.table.makeRoomForMemory(none["asking"], 100)) << "nothing to wait for";
  EXPECT_TRUE(none.asked.empty());
}

TEST(ConnectionTable, ForMemoryAPassClosesAtLeastAHeaderAtTheLimitsWorthHoweverLittleIsAsked) {
  Table t(100, 1,
          {{"a", Activity::ReadingHeader, 600 * KiB},
           {"b", Activity::ReadingHeader, 600 * KiB},
           {"c", Activity::ReadingHeader, 600 * KiB},
           {"asking", Activity::ReadingHeader, 1}});
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 100));
  EXPECT_EQ(t.asked, (Names{"a", "b"}));
}

}  // namespace
