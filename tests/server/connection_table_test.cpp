// Which connections the table closes to make room. For descriptors: none while there is room; past it
// those waiting for a request or draining, then unfinished requests (a header or a body still coming),
// then answers under way, then those
// in use (not yet read once, or among the quarter of the limit that made progress last), each longest
// without progress first. For memory: only those charged to the budget, those holding a header (its
// answer not made) first, each holding the most for longest first, until what they charge covers the
// need, and what an asked member charged stops counting once it leaves or declines. Members may leave in
// any order.
#include "connection_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
  FakeMember(std::string name, std::vector<std::string>& asked, std::size_t charged = 0)
      : name_(std::move(name)), asked_(asked), charged_(charged) {}
  std::size_t charged() const override { return charged_; }
  void closeIfStill(std::int64_t progressAt) override {
    EXPECT_EQ(progressAt, this->progressAt()) << name_;
    asked_.push_back(name_);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<std::string>& asked_;
  std::size_t charged_;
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
  std::size_t charged = 0;
  // How long ago its last progress was, where the test says; else after the one before it.
  std::chrono::milliseconds idle{-1};
};

using Names = std::vector<std::string>;

// Members joined in this order, each making its last progress after the one before it unless told how
// long ago.
struct Table {
  Table(std::size_t room, std::size_t batch, std::vector<Joining> members) : table(room, batch) {
    for (auto& member : members) join(member);
  }
  void join(const Joining& joining) {
    FakeMember& member = joined.emplace_back(joining.name, asked, joining.charged);
    member.set(joining.activity);
    if (joining.idle.count() >= 0) {
      member.progressed(ConnectionTable::now() -
                        std::chrono::duration_cast<std::chrono::nanoseconds>(joining.idle).count());
    } else {
      progressLast(member);
    }
    table.add(member);
    if (joining.charged > 0) table.charging(member, true);
  }
  // The member's connection has ended.
  void leave(const std::string& name) {
    table.remove((*this)[name]);
    left.push_back(name);
  }
  ~Table() {
    for (auto& member : joined) {
      if (std::find(left.begin(), left.end(), member.name()) == left.end()) table.remove(member);
    }
  }
  FakeMember& operator[](const std::string& name) {
    return *std::find_if(joined.begin(), joined.end(), [&](const FakeMember& m) { return m.name() == name; });
  }

  ConnectionTable table;
  std::vector<std::string> asked;
  std::deque<FakeMember> joined;
  Names left;
};

TEST(ConnectionTable, ClosesNothingWhileThereIsRoom) {
  Table t(4, 1, {{"a", Activity::Waiting}, {"b", Activity::SendingAnswer}, {"c", Activity::Draining}});
  t.table.makeRoomForOneMore();
  EXPECT_TRUE(t.asked.empty());
}

// The body coming in, its request begun after the stalled answer's last progress, goes before it.
TEST(ConnectionTable,
     ClosesTheWaitingFirstThenUnfinishedRequestsThenAnswersThenThoseInUseEachLongestStillFirst) {
  Table t(3, 1,
          {{"not yet read, oldest", Activity::Opening},
           {"sending, stalled", Activity::SendingAnswer},
           {"reading a header", Activity::ReadingHeader},
           {"body coming in", Activity::ReadingBody},
           {"waiting", Activity::Waiting},
           {"answer awaiting memory", Activity::AwaitingAnswerMemory},
           {"sending, moving", Activity::SendingAnswer},
           {"draining", Activity::Draining},
           {"header begun later", Activity::ReadingHeader},
           {"waiting, newest", Activity::Waiting},
           {"not yet read", Activity::Opening}});
  // The download that moves has taken a byte since all the others: in a limit of three, it is the one in
  // use beside those not yet read.
  progressLast(t["sending, moving"]);
  // Twelve open with the one joining, a limit of three: nine to go, and one more for a batch of room.
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, (Names{"waiting", "draining", "waiting, newest", "reading a header", "body coming in",
                            "header begun later", "sending, stalled", "answer awaiting memory",
                            "not yet read, oldest", "not yet read"}));
}

// Peers that trickle a header or a body a byte at a time never look fresher than their request's first
// byte (the connection stamps no later one): though their requests began after a download's peer last
// took its bytes, they all go before the download, and those whose requests began last of all (in use,
// as a fresh client's request on its way) stay.
TEST(ConnectionTable, UnfinishedRequestsGoBeforeADownloadWhosePeerTookItsBytesBeforeTheyBegan) {
  std::vector<Joining> members{{"download", Activity::SendingAnswer}};
  Names tricklers;
  for (int i = 1; i <= 10; ++i) {
    tricklers.push_back((i % 2 ? "header trickler " : "body trickler ") + std::to_string(i));
    members.push_back({tricklers.back(), i % 2 ? Activity::ReadingHeader : Activity::ReadingBody});
  }
  for (int i = 1; i <= 3; ++i) members.push_back({"fresh " + std::to_string(i), Activity::ReadingHeader});
  // A limit of twelve, the three fresh ones in use; fifteen open with the one joining and a batch of
  // seven: ten to go.
  Table t(12, 7, members);
  t.table.makeRoomForOneMore();
  EXPECT_EQ(t.asked, tricklers);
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
  Table t(100, 2, {{"a", Activity::SendingAnswer}, {"b", Activity::ReadingHeader}, {"c", Activity::Waiting}});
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
      table.charging(*members.back(), true);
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

TEST(ConnectionTable, ForMemoryItClosesThoseChargedToTheBudgetUnfinishedHeadersFirstUntilTheyCoverIt) {
  Table t(100, 1,
          {{"answer, oldest", Activity::SendingAnswer, 5 * MiB},
           {"header", Activity::ReadingHeader, 3 * MiB},
           {"draws nothing", Activity::ReadingHeader, 0},
           {"asking", Activity::ReadingHeader, 9 * MiB},
           {"header, newer", Activity::ReadingHeader, 3 * MiB},
           {"answer", Activity::SendingAnswer, 4 * MiB}});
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
  Table none(100, 1, {{"draws nothing", Activity::SendingAnswer, 0}, {"asking", Activity::ReadingHeader, 1}});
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

using std::chrono::seconds;

// Within a tier the product decides, not the size alone (the largest goes third) nor the time without
// progress alone (the longest goes second).
TEST(ConnectionTable, ForMemoryWithinATierTheOneHoldingTheMostForLongestGoesFirst) {
  Table t(100, 1,
          {{"asking", Activity::ReadingHeader, 1, seconds(60)},
           {"1 MiB for 30 s", Activity::ReadingHeader, 1 * MiB, seconds(30)},
           {"8 MiB for 2 s", Activity::ReadingHeader, 8 * MiB, seconds(2)},
           {"3 MiB for 8 s", Activity::ReadingHeader, 3 * MiB, seconds(8)},
           {"4 MiB for 12 s", Activity::ReadingHeader, 4 * MiB, seconds(12)},
           {"in use", Activity::ReadingHeader, 1 * MiB}});
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 15 * MiB));
  EXPECT_EQ(t.asked, (Names{"4 MiB for 12 s", "1 MiB for 30 s", "3 MiB for 8 s", "8 MiB for 2 s"}));
}

// A header read whose answer waits for the memory making it takes holds that header and no answer yet:
// it goes with the unfinished headers, before answers made that have held more for longer.
TEST(ConnectionTable, ForMemoryAHeaderReadWhoseAnswerAwaitsMemoryGoesWithTheUnfinishedHeaders) {
  Table t(100, 1,
          {{"asking", Activity::ReadingHeader, 1, seconds(60)},
           {"sending", Activity::SendingAnswer, 4 * MiB, seconds(10)},
           {"answer awaiting memory", Activity::AwaitingAnswerMemory, 2 * MiB, seconds(1)},
           {"body coming in", Activity::ReadingBody, 4 * MiB, seconds(10)},
           {"header", Activity::ReadingHeader, 1 * MiB, seconds(1)},
           {"in use", Activity::ReadingHeader, 1 * MiB}});
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 3 * MiB));
  EXPECT_EQ(t.asked, (Names{"answer awaiting memory", "header"}));
}

// What an asked member charged counts as coming back only while it is on its way: once it has left, or
// declined, later shortages ask others, and with nobody left to ask the request knows that waiting
// cannot help.
TEST(ConnectionTable, ForMemoryWhatAnAskedMemberChargedStopsComingOnceItLeavesOrDeclines) {
  Table t(100, 1,
          {{"asking", Activity::ReadingHeader, 1, seconds(60)},
           {"a", Activity::ReadingHeader, 2 * MiB, seconds(20)},
           {"b", Activity::ReadingHeader, 2 * MiB, seconds(10)},
           {"c", Activity::ReadingHeader, 2 * MiB, seconds(5)},
           {"in use", Activity::ReadingHeader, 1 * MiB}});
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 1 * MiB));
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 1 * MiB));
  EXPECT_EQ(t.asked, (Names{"a"})) << "a's 2 MiB are on their way";

  t.leave("a");
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 1 * MiB));
  EXPECT_EQ(t.asked, (Names{"a", "b"})) << "a has gone: its memory is back, not coming";

  progressLast(t["b"]);
  t.table.notClosed(t["b"]);
  EXPECT_TRUE(t.table.makeRoomForMemory(t["asking"], 1 * MiB));
  EXPECT_EQ(t.asked, (Names{"a", "b", "c"})) << "b declined, so c is asked";

  t.leave("c");
  t.leave("b");
  t.leave("in use");
  t.asked.clear();
  EXPECT_FALSE(t.table.makeRoomForMemory(t["asking"], 1 * MiB)) << "nothing left to wait for";
  EXPECT_TRUE(t.asked.empty());
}

}  // namespace
