#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zolk {

// The server's open connections, seen from the descriptors and the memory they take. A connection is
// closed to make room for others in two cases, and only then: nothing is closed while there is room, and
// nothing times out.
//
// Progress, the one stamp both cases rank by, is a byte from the peer, a byte of an answer taken, or for
// a connection not yet heard from its opening; but of a request, its header and its body, only the first
// byte counts (a kept-alive connection's later requests included). A request counts from when it began
// until its answer starts going out, so that a peer that trickles a header, or a body the server drops
// unread, never looks fresher than it did at its first byte.
//
// - Descriptors: once there are more connections than the limit, each accepted one makes room, a batch
//   at a time. The tiers, first to go first:
//   1. those waiting for a request (silent since they opened, or idle between requests) and those
//      draining after their last answer: they lose nothing but their place;
//   2. unfinished requests, the header or the body still coming: they lose a request not yet whole;
//   3. answers under way: the answer waiting for the memory making it takes, or the answer going out (a
//      writer whose peer never reads among them, by its last progress);
//   4. last, those in use: not yet read once, or among the quarter of the limit that made progress last,
//      whether a download that moves, a client between two of its requests, or a new client whose
//      request is on its way (it comes a moment after it connects, and under a churn of new peers many
//      join in that moment). Those draining are never in use.
//   Within a tier, the oldest progress goes first. So a download whose peer keeps taking bytes is closed
//   only once no trickling request is left outside the in-use quarter, which a request leaves as soon as
//   newer progress is made elsewhere; and a fresh client is served, in use from its opening and, its
//   request's first byte being the newest progress, while its request comes.
// - Memory: a request that needs more than the shared budget has left closes those charged to the budget:
//   unfinished headers and headers read whose answer waits for memory first (both hold a header and no
//   answer made yet), then the others, last those in use (the quarter of those charged that made
//   progress last); within a tier, the one holding the most for longest without progress (KiB charged ×
//   time since its last progress, the largest first); until enough is coming back. How long a request
//   waits for that memory is the connection's affair (memory_wait.hpp).
// A connection asked to close that has made progress since it was picked stays.
class ConnectionTable {
 public:
  enum class Activity : std::uint8_t {
    Opening,               // accepted, not yet read once
    Waiting,               // read, no request under way: silent since it opened, or idle between requests
    Draining,              // after its last answer or a refusal
    ReadingHeader,         // a request's header begun
    AwaitingAnswerMemory,  // the header read; making its answer waits for memory
    ReadingBody,           // the answer made; the request's body coming in
    SendingAnswer,         // the answer going out
  };

  // One connection as the table sees it. Its own thread tells it what the connection does; the table
  // reads that from whichever thread makes room.
  class Member {
   public:
    Member() = default;
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    // The connection made progress (above), now unless told when.
    void progressed(std::int64_t at = now()) { progressAt_.store(at, std::memory_order_relaxed); }
    void set(Activity activity) { activity_.store(activity, std::memory_order_relaxed); }
    std::int64_t progressAt() const { return progressAt_.load(std::memory_order_relaxed); }
    Activity activity() const { return activity_.load(std::memory_order_relaxed); }

    // What the connection has charged to the shared budget now; read from other threads.
    virtual std::size_t charged() const = 0;
    // Asked under the table's lock: close the connection from its own thread unless by then it has made
    // progress since `progressWhenPicked` (notClosed, then).
    virtual void closeIfStill(std::int64_t progressWhenPicked) = 0;

   protected:
    ~Member() = default;

   private:
    friend class ConnectionTable;
    std::atomic<std::int64_t> progressAt_{now()};
    std::atomic<Activity> activity_{Activity::Opening};
    std::size_t index_ = 0;
    // Its place among those charged to the budget, where it is one.
    std::size_t chargedIndex_ = kNotCharged;
    // Set while it has been asked to close and has neither closed nor declined; with what it had
    // charged then.
    bool asked_ = false;
    std::size_t chargedWhenAsked_ = 0;
  };

  // Up to `openLimit` connections open; past that each accepted connection makes room, `batch` at a time.
  ConnectionTable(std::size_t openLimit, std::size_t batch)
      : openLimit_(openLimit), batch_(batch), inUseCount_(std::max<std::size_t>(1, openLimit / 4)) {}

  void add(Member& member);
  void remove(Member& member);
  // The member has started or stopped charging the budget.
  void charging(Member& member, bool charges);

  // A connection has been accepted and is about to join: where the open ones with it pass the limit,
  // closes enough of the others to leave a batch of room.
  void makeRoomForOneMore();
  // Accepting failed for want of descriptors: closes a batch whatever the count says, unless closes are
  // under way already. True while any are.
  bool makeRoomNow();
  // `asking` needs `bytes` more than the budget has left: asks members charged to the budget to close
  // until what they charge covers it, counting those already asked. True while any of those are under
  // way, so that waiting for them may help; false when nothing can.
  bool makeRoomForMemory(const Member& asking, std::size_t bytes);
  // A member asked to close did not, having made progress meanwhile.
  void notClosed(Member& member);

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  static constexpr std::size_t kNotCharged = static_cast<std::size_t>(-1);
  // What a pass for memory has come back at least: a header at its limit.
  static constexpr std::size_t kMemoryBatch = 1 << 20;

  struct Candidate {
    int tier;
    std::int64_t order;
    std::int64_t progressAt;
    Member* member;
  };
  // Under the lock: those of `members` not yet asked, by the tier `tierOf` gives (lowest first, a
  // negative tier leaves a member out), then by `orderOf` (lowest first), then by last progress; sorted
  // as far as the first `wanted`.
  template <class TierOf, class OrderOf>
  void rank(const std::vector<Member*>& members, TierOf tierOf, OrderOf orderOf, std::size_t wanted);
  // Under the lock: the last progress from which those of `members` are in use, the last `inUseCount`
  // of them to make progress.
  std::int64_t firstInUseProgress(const std::vector<Member*>& members, std::size_t inUseCount);
  // Under the lock: ranks for descriptors, and asks the first `count` to close.
  void closeForDescriptors(std::size_t count);
  // Under the lock: asks a member to close, unless it makes progress first.
  void ask(const Candidate& candidate);
  void leaveAsked(Member& member);

  const std::size_t openLimit_;
  const std::size_t batch_;
  // How many of those that made progress last count as in use.
  const std::size_t inUseCount_;
  std::mutex mutex_;
  std::vector<Member*> members_;
  std::vector<Member*> charged_;
  // Members asked to close that have not yet left the table or declined, and what they had charged
  // when asked.
  std::size_t askedCount_ = 0;
  std::size_t comingBack_ = 0;
  std::vector<Candidate> candidates_;
  std::vector<std::int64_t> progress_;
};

}  // namespace zolk
