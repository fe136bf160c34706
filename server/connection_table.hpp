#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zolk {

// The server's open connections, seen from the descriptors and the memory they take. A connection is
// closed to make room for others in two cases, and only then: nothing is closed while there is room.
// - Descriptors: once there are more connections than there is room for, each accepted one makes room as
//   common servers do with their idle connections. A connection's progress is a byte from its peer, or a
//   byte of its answer taken (for one not yet heard from, its opening). First to go are those waiting
//   for a request (silent since they opened, or idle between requests) and those draining after their
//   last answer; then those in the middle of a request or writing an answer; last those in use: not yet
//   read once, or among the quarter of the room that made progress last, whether a download that
//   moves, a client between two of its requests, or a new client whose request is on its way (it comes
//   a moment after it connects, and under a churn of new peers many join in that moment). Within each,
//   the one whose last progress is oldest goes first, so of two downloads the one whose peer takes
//   nothing goes.
// - Memory: a request that needs more than the shared budget has left closes those drawing on the budget,
//   unfinished headers first, then the others, last those in use (the quarter of them that made progress
//   last); within each, the one that holds the most for longest without progress first; until enough is
//   coming back.
// A connection asked to close that has made progress since it was picked stays.
class ConnectionTable {
 public:
  enum class Activity : std::uint8_t {
    Opening,        // accepted, not yet read once
    Waiting,        // read, no request under way: silent since it opened, or idle between requests
    Draining,       // after its last answer or a refusal
    ReadingHeader,  // a request's header begun
    Answering,      // the header read: its body coming in, or its answer going out
  };

  // One connection as the table sees it. Its own thread tells it what the connection does; the table
  // reads that from whichever thread makes room.
  class Member {
   public:
    Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // The peer sent a byte, or took a byte of the answer.
    void progressed() { progressAt_.store(now(), std::memory_order_relaxed); }
    void set(Activity activity) { activity_.store(activity, std::memory_order_relaxed); }
    std::int64_t progressAt() const { return progressAt_.load(std::memory_order_relaxed); }
    Activity activity() const { return activity_.load(std::memory_order_relaxed); }

    // What the connection draws on the shared budget now; read from other threads.
    virtual std::size_t drawn() const = 0;
    // Asked under the table's lock: close the connection from its own thread unless by then its peer has
    // made progress since `progressAt` (notClosed, then).
    virtual void closeIfStill(std::int64_t progressAt) = 0;

   protected:
    ~Member() = default;

   private:
    friend class ConnectionTable;
    std::atomic<std::int64_t> progressAt_{now()};
    std::atomic<Activity> activity_{Activity::Opening};
    std::size_t index_ = 0;
    // Its place among those drawing on the budget, where it is one.
    std::size_t drawingIndex_ = kNotDrawing;
    // Set while it has been asked to close and has neither closed nor declined; with what it drew then.
    bool closing_ = false;
    std::size_t drawnWhenAsked_ = 0;
  };

  // Room for `room` connections; past that each accepted connection makes room, `batch` at a time.
  ConnectionTable(std::size_t room, std::size_t batch)
      : room_(room), batch_(batch), inUse_(std::max<std::size_t>(1, room / 4)) {}

  void add(Member& member);
  void remove(Member& member);
  // The member's share has started or stopped drawing on the budget.
  void drawing(Member& member, bool draws);

  // A connection has been accepted and is about to join: where the open ones with it are more than there
  // is room for, closes enough of the others to leave a batch of room.
  void makeRoomForOneMore();
  // Accepting failed for want of descriptors: closes a batch whatever the count says, unless closes are
  // under way already. True while any are.
  bool makeRoomNow();
  // `asking` needs `bytes` more than the budget has left: asks members that draw on the budget to close
  // until what they draw covers it, counting those already asked. True while any of those are under
  // way, so that waiting for them may help; false when nothing can.
  bool makeRoomForMemory(const Member& asking, std::size_t bytes);
  // A member asked to close did not, its peer having made progress meanwhile.
  void notClosed(Member& member);

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  static constexpr std::size_t kNotDrawing = static_cast<std::size_t>(-1);
  // What a pass for memory has come back at least: a header at its limit.
  static constexpr std::size_t kMemoryBatch = 1 << 20;

  struct Candidate {
    int rank;
    std::int64_t order;
    std::int64_t progressAt;
    Member* member;
  };
  // Under the lock: those of `members` not yet asked, by the rank `rankOf` gives (lowest first, a
  // negative rank leaves a member out), then by `orderOf` (lowest first), then by last progress; sorted
  // as far as the first `wanted`.
  template <class RankOf, class OrderOf>
  void rank(const std::vector<Member*>& members, RankOf rankOf, OrderOf orderOf, std::size_t wanted);
  // Under the lock: the last progress from which those of `members` are in use, the last `inUse` of
  // them to make progress.
  std::int64_t inUseFrom(const std::vector<Member*>& members, std::size_t inUse);
  // Under the lock: ranks for descriptors, and asks the first `count` to close.
  void closeForDescriptors(std::size_t count);
  // Under the lock: asks a member to close, unless it makes progress first.
  void ask(const Candidate& candidate);
  void leaveClosing(Member& member);

  const std::size_t room_;
  const std::size_t batch_;
  // How many of those that made progress last count as in use.
  const std::size_t inUse_;
  std::mutex mutex_;
  std::vector<Member*> members_;
  std::vector<Member*> drawing_;
  // Members asked to close that have not yet left the table or declined, and what they drew when asked.
  std::size_t closing_ = 0;
  std::size_t comingBack_ = 0;
  std::vector<Candidate> candidates_;
  std::vector<std::int64_t> progress_;
};

}  // namespace zolk
