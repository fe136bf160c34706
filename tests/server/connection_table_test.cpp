// Which connections the table closes to make room: none while there is room; past it the silent ones
// (waiting for a request, or draining) longest silent first, then those in the middle of a request, and
// never one writing an answer.
#include "connection_table.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using zolk::ConnectionTable;
using Activity = ConnectionTable::Activity;

// A connection that only notes that it was asked to close.
class FakeMember final : public ConnectionTable::Member {
 public:
  FakeMember(std::string name, std::vector<std::string>& asked) : name_(std::move(name)), asked_(asked) {}
  void closeIfStill(std::int64_t heardAt) override {
    EXPECT_EQ(heardAt, this->heardAt()) << name_;
    asked_.push_back(name_);
  }

 private:
  std::string name_;
  std::vector<std::string>& asked_;
};

// Members joined in this order, each heard from after the one before it.
struct Table {
  Table(std::size_t room, std::size_t batch, std::vector<std::pair<std::string, Activity>> members)
      : table(room, batch) {
    for (auto& [name, activity] : members) {
      FakeMember& member = joined.emplace_back(name, asked);
      member.set(activity);
      member.heard();
      table.add(member);
    }
  }
  ~Table() {
    for (auto& member : joined) table.remove(member);
  }

  ConnectionTable table;
  std::vector<std::string> asked;
  std::deque<FakeMember> joined;
};

TEST(ConnectionTable, ClosesNothingWhileThereIsRoom) {
  Table t(4, 1, {{"a", Activity::Waiting}, {"b", Activity::Waiting}, {"c", Activity::Draining}});
  t.table.makeRoomForOneMore();
  EXPECT_TRUE(t.asked.empty());
}

TEST(ConnectionTable, ClosesTheLongestSilentFirstThenThoseMidRequestNeverAWriter) {
  Table t(3, 1,
          {{"reading, oldest", Activity::Reading},
           {"waiting", Activity::Waiting},
           {"writing", Activity::Writing},
           {"draining", Activity::Draining},
           {"waiting, later", Activity::Waiting},
           {"waiting, newest", Activity::Waiting}});
  // Seven open with the one joining, room for three: four to go, and one more for a batch of room, which
  // only the one in the middle of a request can give.
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (std::vector<std::string>{"waiting", "draining", "waiting, later", "waiting, newest",
                                               "reading, oldest"}));

  // Asked once is enough: until they have gone, they count as going.
  t.asked.clear();
  t.table.makeRoomForOneMore();
  EXPECT_TRUE(t.asked.empty());

  // Those that spoke or began an answer meanwhile stay, and count again.
  t.joined[5].set(Activity::Writing);
  t.table.notClosed(t.joined[5]);
  t.table.notClosed(t.joined[4]);
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (std::vector<std::string>{"waiting, later"}));
}

TEST(ConnectionTable, OutOfDescriptorsItClosesABatchUnlessClosesAreUnderWay) {
  Table t(100, 2, {{"a", Activity::Writing}, {"b", Activity::Reading}, {"c", Activity::Waiting}});
  EXPECT_TRUE(t.table.makeRoomNow());
  EXPECT_EQ(t.asked, (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(t.table.makeRoomNow());
  EXPECT_EQ(t.asked.size(), 2u) << "no more while those are on their way";

  t.table.notClosed(t.joined[1]);
  t.table.notClosed(t.joined[2]);
  t.joined[1].set(Activity::Writing);
  t.joined[2].set(Activity::Writing);
  t.asked.clear();
  EXPECT_FALSE(t.table.makeRoomNow()) << "every connection is writing an answer";
  EXPECT_TRUE(t.asked.empty());
}

}  // namespace
